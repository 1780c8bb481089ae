// The window's module (handheld-window.so): its one entry point, looked up by name when the
// command opens a window (open_window).
#include "handheld/frontends/window/driver.h"

extern "C" zelvo::WindowFrontEnd *zelvo_open_window(const zelvo::WindowOptions *options) {
    return new zelvo::WindowDriver(*options);
}

// The type the command calls it by.
[[maybe_unused]] static constexpr zelvo::OpenWindowEntry kEntryType = zelvo_open_window;
