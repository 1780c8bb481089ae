// test_plasma: a software-drawn effect at the display's pace, for ever: each frame drawn as fast as
// the CPU goes (for each pixel two table loads, a multiply, shifts and a framebuffer store), then a
// wait for the next frame of the virtual clock. A picture that changes at every frame, for what a
// front-end's frame costs (test_effect draws without waiting, and so shows no frames between).
#include "platform/display.h"
#include "platform/ge.h"
#include "platform/module_info.h"
#include "platform/threadman.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestPlasma", 0x0000, 1, 0);

namespace {

constexpr int kWidth = 480, kHeight = 272, kLineWidth = 512;
constexpr SceUInt kFrameMicroseconds = 16667;

int waves[256];        // a wave from -64 to 64, by a parabola per half period
uint32_t palette[256]; // 0xAABBGGRR

void make_tables() {
    for (int i = 0; i < 256; ++i) {
        const int half = i & 127;
        const int arch = half * (128 - half) / 64; // 0 .. 64
        waves[i] = i < 128 ? arch : -arch;
        const uint32_t r = static_cast<uint32_t>(i), g = static_cast<uint32_t>((i * 3) & 255),
                       b = static_cast<uint32_t>(255 - i);
        palette[i] = 0xFF000000u | b << 16 | g << 8 | r;
    }
}

} // namespace

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    make_tables();
    uint32_t *pixels = static_cast<uint32_t *>(sceGeEdramGetAddr());
    sceDisplaySetMode(0, kWidth, kHeight);
    sceDisplaySetFrameBuf(pixels, kLineWidth, 3, 1);
    for (int t = 0;; ++t) {
        for (int y = 0; y < kHeight; ++y) {
            uint32_t *line = pixels + y * kLineWidth;
            const int row = waves[(y * 2 - t) & 255];
            for (int x = 0; x < kWidth; ++x) {
                const int v = ((waves[(x + t) & 255] * row) >> 5) + ((x * y) >> 7);
                line[x] = palette[v & 255];
            }
        }
        sceKernelDelayThread(kFrameMicroseconds);
        test_report.main_calls = test_report.main_calls + 1;
    }
}
