// A plain, pixel-by-pixel picture of what the console should have drawn, for comparing whole
// framebuffers after long runs of operations. It knows the grid rules but shares no code with
// the console besides the font and the colour converters.
#pragma once

#include "tests/console/device_framebuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace console_test {

inline constexpr int grid_columns = 68;
inline constexpr int grid_rows = 34;

// A colour value as a pixel of `mode` (the converters for 0-2, unchanged for 3).
std::uint32_t pixel_of(int mode, std::uint32_t colour);

// Whether pixel (j, k) of glyph `code` is set: bit 7 - j of font byte k.
bool glyph_bit(int code, int j, int k);

class ScreenModel {
  public:
    // Starts from the framebuffer's present content, as seen in `mode` from byte 0.
    ScreenModel(const DeviceFramebuffer &framebuffer, int mode, std::uint32_t text,
                std::uint32_t back, int x, int y);

    void print(std::span<const unsigned char> bytes);
    void put_char(int x, int y, std::uint32_t colour, int ch);
    void set_xy(int column, int row);
    void clear_line(int row);
    void clear();
    void set_text_color(std::uint32_t colour) { text_ = colour; }
    void set_back_color(std::uint32_t colour) { back_ = colour; }

    [[nodiscard]] int x() const { return x_; }
    [[nodiscard]] int y() const { return y_; }

    // Every pixel of the 512 x 272 area equal to the model's, and every byte past it as it was.
    [[nodiscard]] ::testing::AssertionResult matches(const DeviceFramebuffer &framebuffer) const;

  private:
    void draw(int x, int y, std::uint32_t colour, int code);
    void new_row();

    int mode_;
    std::uint32_t text_;
    std::uint32_t back_;
    int x_;
    int y_;
    std::vector<std::uint32_t> pixels_;
    std::vector<std::uint8_t> beyond_; // the bytes past a 16-bit framebuffer
};

} // namespace console_test
