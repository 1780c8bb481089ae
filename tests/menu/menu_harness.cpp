/*
 * Runs zelvo_main on the host, replacing the system functions it and the console call with
 * recorders, and reads the console's text back from pixels. A framebuffer is mapped at the fixed
 * address the console draws to. CellReader turns each 7-by-8 cell into a character by matching its
 * bits against the font's printable glyphs, and read_screen snapshots the whole grid at every
 * recorded call. run_main resets the shared Fakes, queues the button samples and ends when
 * sceKernelExitGame, or a read with no sample left, throws an exception that unwinds out of
 * zelvo_main.
 */
#include "tests/menu/menu_harness.h"

#include "console/console.h"
#include "console/font.h"
#include "platform/ctrl.h"
#include "platform/display.h"
#include "platform/ge.h"
#include "platform/iofilemgr.h"
#include "platform/loadexec.h"
#include "platform/threadman.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>

int zelvo_main(int argc, char *argv[]);

namespace menu_test {
namespace {

constexpr std::uintptr_t graphics_memory = 0x04000000;      // as the graphics engine reports it
constexpr std::uintptr_t uncached_framebuffer = 0x44000000; // where the console draws
constexpr int line_pixels = 512;
constexpr int screen_lines = 272;
// 512 pixels of 4 bytes on each of 272 lines gives 557056 bytes.
constexpr std::size_t framebuffer_bytes = std::size_t{line_pixels} * screen_lines * 4;
constexpr std::uint32_t text_pixel = 0xFFFFFFFF; // the console's initial colours, 32-bit mode
constexpr std::uint32_t back_pixel = 0x00000000;
constexpr char unreadable = '\x01'; // a cell that matches no printable glyph

// Graphics memory at its uncached address, an inaccessible page on each side so that a stray
// write faults.
class DeviceFramebuffer {
  public:
    // The whole range is reserved as inaccessible, starting one page below the address.
    // MAP_FIXED_NOREPLACE fails instead of replacing a mapping already there, and the address
    // check catches kernels that take the flag as a mere hint. With 4096-byte pages the range is
    // 565248 bytes from 0x43FFF000.
    DeviceFramebuffer() {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = framebuffer_bytes + 2 * page;
        void *wanted = reinterpret_cast<void *>(uncached_framebuffer - page);
        mapping_ = mmap(wanted, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                        -1, 0);
        if (mapping_ == MAP_FAILED)
            throw std::runtime_error(std::string("cannot map the framebuffer at 0x44000000: ") +
                                     std::strerror(errno));
        if (mapping_ != wanted) {
            munmap(mapping_, size_);
            throw std::runtime_error("the framebuffer mapping did not land at 0x44000000");
        }
        pixels_ = reinterpret_cast<std::uint32_t *>(static_cast<std::uint8_t *>(mapping_) + page);
        if (mprotect(pixels_, framebuffer_bytes, PROT_READ | PROT_WRITE) != 0)
            throw std::runtime_error(std::string("cannot open the framebuffer: ") +
                                     std::strerror(errno));
    }
    ~DeviceFramebuffer() { munmap(mapping_, size_); }
    DeviceFramebuffer(const DeviceFramebuffer &) = delete;
    DeviceFramebuffer &operator=(const DeviceFramebuffer &) = delete;

    [[nodiscard]] std::uint32_t pixel(int x, int y) const {
        return pixels_[static_cast<std::size_t>(y) * line_pixels + static_cast<std::size_t>(x)];
    }

  private:
    void *mapping_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t *pixels_ = nullptr;
};

DeviceFramebuffer &framebuffer() {
    // Mapped on first use and kept for the life of the process, so every run shares one mapping.
    static DeviceFramebuffer instance;
    return instance;
}

// Reads cells back by their first seven pixel columns, the width of a cell.
class CellReader {
  public:
    CellReader() {
        // Covers only the printable codes 0x20 to 0x7E. Two of them sharing a pattern would make
        // reading back ambiguous, so that throws.
        for (int code = 0x20; code <= 0x7E; ++code) {
            const auto [at, fresh] = glyphs_.emplace(pattern_of(code), static_cast<char>(code));
            if (!fresh)
                throw std::logic_error("the font's printable glyphs are not all distinct");
        }
    }

    [[nodiscard]] char read(const DeviceFramebuffer &fb, int column, int row) const {
        std::uint64_t pattern = 0;
        // A cell at column c, row r covers x from 7c to 7c+6 and y from 8r to 8r+7; column 2, row
        // 1 is x 14 to 20, y 8 to 15. Its 56 bits go in top-left first, with 1 for the text
        // colour.
        for (int k = 0; k < 8; ++k) {
            for (int j = 0; j < 7; ++j) {
                const std::uint32_t pixel = fb.pixel(7 * column + j, 8 * row + k);
                if (pixel != text_pixel && pixel != back_pixel)
                    return unreadable;
                pattern = pattern << 1 | (pixel == text_pixel ? 1 : 0);
            }
        }
        const auto found = glyphs_.find(pattern);
        return found == glyphs_.end() ? unreadable : found->second;
    }

  private:
    static std::uint64_t pattern_of(int code) {
        std::uint64_t pattern = 0;
        // Each glyph is 8 bytes in msx, one per pixel row. Only the top seven bits, bit 7
        // leftmost, are used, matching the seven columns read back.
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 7; ++j)
                pattern = pattern << 1 | ((msx[8 * code + k] >> (7 - j)) & 1);
        return pattern;
    }
    std::map<std::uint64_t, char> glyphs_;
};

Screen read_screen() {
    // Built once. The cursor comes from the console itself, not from the pixels.
    static const CellReader reader;
    Screen screen;
    for (int row = 0; row < grid_rows; ++row) {
        std::string text(grid_columns, ' ');
        for (int column = 0; column < grid_columns; ++column)
            text[static_cast<std::size_t>(column)] = reader.read(framebuffer(), column, row);
        screen.rows.push_back(std::move(text));
    }
    screen.cursor_x = pspDebugScreenGetX();
    screen.cursor_y = pspDebugScreenGetY();
    return screen;
}

// Thrown by the replaced system functions to unwind out of zelvo_main; run_main tells the two
// endings apart by type.
struct GameExited {};
struct ScriptEnded {};

struct Fakes {
    std::deque<std::uint32_t> samples;
    MenuRun run;
    std::uint32_t timestamp = 0;

    void record(std::string name, std::vector<std::int64_t> numbers = {},
                std::vector<std::string> texts = {}) {
        // Each call is stored with the screen as it was at that moment, which is how tests see
        // what was shown before a rename or a wait.
        run.calls.push_back({std::move(name), std::move(numbers), std::move(texts), read_screen()});
    }
};

Fakes &fakes() {
    static Fakes instance;
    return instance;
}

} // namespace

MenuRun run_main(const std::vector<std::uint32_t> &samples) {
    // The mapping is made before the program runs, so the console's first write lands in mapped
    // memory.
    framebuffer();
    // A fresh Fakes clears the calls, queued samples and timestamp of any earlier run.
    fakes() = Fakes{};
    fakes().samples.assign(samples.begin(), samples.end());
    try {
        zelvo_main(0, nullptr);
    } catch (const GameExited &) {
        fakes().run.exited = true;
    } catch (const ScriptEnded &) {
        fakes().run.exited = false;
    }
    return std::move(fakes().run);
}

std::string blank_row() {
    return std::string(grid_columns, ' ');
}

std::vector<Call> calls_named(const MenuRun &run, const std::string &name) {
    std::vector<Call> found;
    for (const Call &call : run.calls)
        if (call.name == name)
            found.push_back(call);
    return found;
}

std::vector<std::string> call_names(const MenuRun &run) {
    std::vector<std::string> names;
    for (const Call &call : run.calls)
        names.push_back(call.name);
    return names;
}

} // namespace menu_test

using menu_test::fakes;

// ---- the system functions, as the menu and the console call them ----

extern "C" {

int sceCtrlSetSamplingCycle(int cycle) {
    fakes().record("sceCtrlSetSamplingCycle", {cycle});
    return 0;
}

int sceCtrlSetSamplingMode(int mode) {
    fakes().record("sceCtrlSetSamplingMode", {mode});
    return 0;
}

int sceCtrlReadBufferPositive(ctrl_sample *sample, int count) {
    // Recorded before the check, so a read beyond the last sample still appears in the calls.
    fakes().record("sceCtrlReadBufferPositive", {count});
    if (fakes().samples.empty())
        throw menu_test::ScriptEnded{};
    // Every byte of the record is written, as the controller does.
    std::memset(sample, 0xA5, sizeof *sample);
    sample->timestamp = ++fakes().timestamp;
    sample->buttons = fakes().samples.front();
    fakes().samples.pop_front();
    return 1;
}

int sceIoRename(const char *oldname, const char *newname) {
    fakes().record("sceIoRename", {}, {oldname, newname});
    return -1; // a failure must change nothing in what the menu does
}

int sceKernelDelayThread(SceUInt microseconds) {
    fakes().record("sceKernelDelayThread", {microseconds});
    return 0;
}

void sceKernelExitGame(void) {
    fakes().record("sceKernelExitGame");
    throw menu_test::GameExited{};
}

void *sceGeEdramGetAddr(void) {
    // Not recorded, so it never appears in the call lists the tests compare.
    return reinterpret_cast<void *>(menu_test::graphics_memory);
}

int sceDisplaySetMode(int mode, int width, int height) {
    fakes().record("sceDisplaySetMode", {mode, width, height});
    return 0;
}

int sceDisplaySetFrameBuf(void *topaddr, int bufferwidth, int pixelformat, int sync) {
    // The address is recorded as an integer so tests can compare it with 0x44000000.
    fakes().record("sceDisplaySetFrameBuf",
                   {static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(topaddr)),
                    bufferwidth, pixelformat, sync});
    return 0;
}
}
