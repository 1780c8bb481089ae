// The console's drawing beside memset of the same number of bytes: one glyph, a row clear, a
// full clear and a whole menu-like screen, all in mode 3 (32-bit pixels) into a heap framebuffer.
// The menu screen's goal is to stay within three times memset's time.
#include "console/console.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The console's system calls, doing nothing: the bench hands the console its own framebuffer.
extern "C" {
int sceDisplaySetMode(int, int, int) {
    return 0;
}
int sceDisplaySetFrameBuf(void *, int, int, int) {
    return 0;
}
void *sceGeEdramGetAddr(void) {
    return nullptr;
}
}

namespace {

constexpr std::size_t framebuffer_bytes = 512 * 272 * 4;
constexpr std::size_t glyph_bytes = 8 * 8 * 4;
constexpr std::size_t row_clear_bytes = 477 * 8 * 4;

// A framebuffer on the heap, initialised for the console in mode 3 without display set-up.
class BenchFramebuffer {
  public:
    BenchFramebuffer() : pixels_(new std::uint32_t[framebuffer_bytes / 4]()) {
        pspDebugScreenSetTextColor(0xFFFFFFFF);
        pspDebugScreenSetBackColor(0xFF000000);
        pspDebugScreenInitEx(pixels_.get(), 3, 0);
    }
    [[nodiscard]] void *data() const { return pixels_.get(); }

    // memset of `bytes` bytes, wrapping round the framebuffer as the console's writes stay in it.
    void memset_bytes(std::size_t bytes) const {
        auto *at = reinterpret_cast<unsigned char *>(pixels_.get());
        while (bytes > 0) {
            const std::size_t chunk = bytes < framebuffer_bytes ? bytes : framebuffer_bytes;
            std::memset(at, 0x5A, chunk);
            bytes -= chunk;
        }
        benchmark::DoNotOptimize(at);
        benchmark::ClobberMemory();
    }

  private:
    std::unique_ptr<std::uint32_t[]> pixels_;
};

void report_bytes(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}

// memset of as many bytes as a case of the console writes: the yardstick beside each case.
void BM_Memset(benchmark::State &state, std::size_t bytes) {
    BenchFramebuffer framebuffer;
    for (auto _ : state)
        framebuffer.memset_bytes(bytes);
    report_bytes(state, bytes);
}

// ---- one glyph ----

void BM_Glyph(benchmark::State &state) {
    BenchFramebuffer framebuffer;
    int cell = 0;
    for (auto _ : state) {
        pspDebugScreenPutChar(cell % 68 * 7, cell / 68 % 34 * 8, 0xFFFFFFFF, 'A' + cell % 26);
        ++cell;
        benchmark::ClobberMemory();
    }
    report_bytes(state, glyph_bytes);
}
BENCHMARK(BM_Glyph);
BENCHMARK_CAPTURE(BM_Memset, glyph, glyph_bytes);

// ---- a row clear ----

void BM_RowClear(benchmark::State &state) {
    BenchFramebuffer framebuffer;
    int row = 0;
    for (auto _ : state) {
        _pspDebugScreenClearLine(row);
        row = row == 33 ? 0 : row + 1;
        benchmark::ClobberMemory();
    }
    report_bytes(state, row_clear_bytes);
}
BENCHMARK(BM_RowClear);
BENCHMARK_CAPTURE(BM_Memset, row_clear, row_clear_bytes);

// ---- a full clear ----

void BM_FullClear(benchmark::State &state) {
    BenchFramebuffer framebuffer;
    for (auto _ : state) {
        pspDebugScreenClear();
        benchmark::ClobberMemory();
    }
    report_bytes(state, framebuffer_bytes);
}
BENCHMARK(BM_FullClear);
BENCHMARK_CAPTURE(BM_Memset, full_clear, framebuffer_bytes);

// ---- a menu-like screen: a clear, then 34 rows of short lines printed one by one ----

std::vector<std::string> menu_lines() {
    static const char *const texts[] = {
        "Ocultar Carpeta Photo",      "Mostrar Carpeta Photo",  "Ocultar Carpeta ISO",
        "Mostrar Carpeta ISO",        "Ocultar Carpeta Musica", "Pulsa START para salir",
        "Carpeta GAME150 (homebrew)", "Video: ms0:/VIDEO",      "---------------------",
    };
    std::vector<std::string> lines;
    for (int row = 0; row < 34; ++row)
        lines.push_back(std::string(texts[row % 9]) + (row < 33 ? "\n" : ""));
    return lines;
}

// Bytes the console writes for these lines after a clear: 256 per glyph, one row clear per
// newline.
std::size_t menu_bytes(const std::vector<std::string> &lines) {
    std::size_t bytes = framebuffer_bytes;
    for (const std::string &line : lines)
        for (char c : line)
            bytes += c == '\n' ? row_clear_bytes : glyph_bytes;
    return bytes;
}

void BM_MenuScreen(benchmark::State &state) {
    BenchFramebuffer framebuffer;
    const auto lines = menu_lines();
    std::size_t characters = 0;
    for (const std::string &line : lines)
        characters += line.size();
    for (auto _ : state) {
        pspDebugScreenClear();
        for (const std::string &line : lines)
            pspDebugScreenPrintf("%s", line.c_str());
        benchmark::ClobberMemory();
    }
    report_bytes(state, menu_bytes(lines));
    state.counters["characters"] = static_cast<double>(characters);
}
BENCHMARK(BM_MenuScreen);
BENCHMARK_CAPTURE(BM_Memset, menu_screen, menu_bytes(menu_lines()));

} // namespace
