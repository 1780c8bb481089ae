// test_effect: a software-drawn plasma, the kind of work that keeps a CPU busy: for every pixel of
// 480 x 272, three loads from a sine table, a multiply and some shifts, and a store into the
// framebuffer. Draws as many frames as its first argument says (none: 60), then leaves.
#include "platform/display.h"
#include "platform/ge.h"
#include "platform/loadexec.h"
#include "platform/module_info.h"

ZELVO_MODULE_INFO("ZelvoTestEffect", 0x0000, 1, 0);

namespace {

constexpr int width = 480, height = 272, line = 512;

// 128 + 127 sin(2 pi i / 256), rounded: written out, as the module has no floating point.
constexpr uint8_t sine[256] = {
    128, 131, 134, 137, 140, 143, 146, 149, 152, 155, 158, 162, 165, 167, 170, 173, 176, 179, 182,
    185, 188, 190, 193, 196, 198, 201, 203, 206, 208, 211, 213, 215, 218, 220, 222, 224, 226, 228,
    230, 232, 234, 235, 237, 238, 240, 241, 243, 244, 245, 246, 248, 249, 250, 250, 251, 252, 253,
    253, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255, 254, 254, 254, 253, 253, 252, 251, 250,
    250, 249, 248, 246, 245, 244, 243, 241, 240, 238, 237, 235, 234, 232, 230, 228, 226, 224, 222,
    220, 218, 215, 213, 211, 208, 206, 203, 201, 198, 196, 193, 190, 188, 185, 182, 179, 176, 173,
    170, 167, 165, 162, 158, 155, 152, 149, 146, 143, 140, 137, 134, 131, 128, 124, 121, 118, 115,
    112, 109, 106, 103, 100, 97,  93,  90,  88,  85,  82,  79,  76,  73,  70,  67,  65,  62,  59,
    57,  54,  52,  49,  47,  44,  42,  40,  37,  35,  33,  31,  29,  27,  25,  23,  21,  20,  18,
    17,  15,  14,  12,  11,  10,  9,   7,   6,   5,   5,   4,   3,   2,   2,   1,   1,   1,   0,
    0,   0,   0,   0,   0,   0,   1,   1,   1,   2,   2,   3,   4,   5,   5,   6,   7,   9,   10,
    11,  12,  14,  15,  17,  18,  20,  21,  23,  25,  27,  29,  31,  33,  35,  37,  40,  42,  44,
    47,  49,  52,  54,  57,  59,  62,  65,  67,  70,  73,  76,  79,  82,  85,  88,  90,  93,  97,
    100, 103, 106, 109, 112, 115, 118, 121, 124};

int frames_asked(int argc, char *argv[]) {
    if (argc < 2)
        return 60;
    int n = 0;
    for (const char *p = argv[1]; *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + (*p - '0');
    return n;
}

void draw(volatile uint32_t *pixels, uint32_t t) {
    for (int y = 0; y < height; ++y) {
        const uint32_t wave = sine[(y * 3 + t) & 255];
        volatile uint32_t *row = pixels + y * line;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = sine[(x + t) & 255] + wave + sine[((x + y) * 2 - t) & 255];
            row[x] = 0xFF000000u | ((v * 0x00030507u) >> 2 & 0x00FFFFFFu);
        }
    }
}

} // namespace

int main(int argc, char *argv[]) {
    volatile uint32_t *pixels =
        static_cast<volatile uint32_t *>(sceGeEdramGetAddr());
    sceDisplaySetFrameBuf(const_cast<uint32_t *>(pixels), line, 3, 1);
    const int frames = frames_asked(argc, argv);
    for (int frame = 0; frame < frames; ++frame)
        draw(pixels, static_cast<uint32_t>(frame));
    sceKernelExitGame();
}
