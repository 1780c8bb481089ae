// Whether the picture can have changed since it was last looked at: the bytes the display reads
// and how it reads them, kept from the last look. Comparing them costs a small part of rendering
// them, so a front-end renders (and sends) only the frames that changed.
#pragma once

#include "handheld/screen/screen.h"

#include <cstdint>
#include <vector>

namespace zelvo {

class FrameWatch {
  public:
    // Whether `view` shows anything other than at the last call; true at the first. `written`:
    // whether its bytes may have been written since (false spares reading them).
    bool changed(const FramebufferView &view, bool written = true);

  private:
    bool looked_ = false;
    const std::uint8_t *shown_ = nullptr; // where it read them
    int line_width_ = 0;
    int format_ = 0;
    std::vector<std::uint8_t> bytes_; // those the display read
};

} // namespace zelvo
