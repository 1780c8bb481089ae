// Runs the real `main` and `menu` on the host against recording fakes of the system functions,
// with the real console drawing into a framebuffer mapped at the device's own address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace menu_test {

inline constexpr int grid_columns = 68;
inline constexpr int grid_rows = 34;

// The text grid as read back from the framebuffer, one string of 68 characters per row.
struct Screen {
    std::vector<std::string> rows;
    int cursor_x = 0;
    int cursor_y = 0;
};

// One system call made by the menu or the console, in the order made.
struct Call {
    std::string name;
    std::vector<std::int64_t> numbers; // integer arguments in order
    std::vector<std::string> texts;    // text arguments in order
    Screen screen;                     // the screen when the call was made
};

struct MenuRun {
    std::vector<Call> calls;
    bool exited = false; // ended through sceKernelExitGame, not by running out of samples
};

// Runs main(0, nullptr), serving `samples` (button masks) to the controller reads in order; the
// run ends at sceKernelExitGame or at a read beyond the last sample.
MenuRun run_main(const std::vector<std::uint32_t> &samples);

// A blank screen row.
std::string blank_row();

// The calls whose name is `name`, in order.
std::vector<Call> calls_named(const MenuRun &run, const std::string &name);

// The call names in order.
std::vector<std::string> call_names(const MenuRun &run);

} // namespace menu_test
