// test_colours: text in eight colours on a coloured background, then ramps of red, green, blue and
// grey cells, in the pixel format given as the first argument ("0" to "3"; none: 3), so that a test
// can compare what the window shows with the framebuffer in every format. Stays until START.
#include "console/console.h"
#include "platform/ctrl.h"
#include "platform/loadexec.h"
#include "platform/module_info.h"

ZELVO_MODULE_INFO("ZelvoTestColours", 0x0000, 1, 0);

namespace {

// 0xAABBGGRR, as the console takes colours.
constexpr uint32_t text_colours[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF,
                                     0xFFFF00FF, 0xFFFFFF00, 0xFF8040C0, 0xFFFFFFFF};
constexpr uint32_t background = 0xFF402010;
constexpr uint32_t start_button = 0x0008;
constexpr int ramp_cells = 68;
constexpr uint32_t ramp_channels[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}; // R, G, B, grey

// One row of cells whose background climbs from black to `channel_mask` at full strength.
void ramp(uint32_t channel_mask) {
    for (int i = 0; i < ramp_cells; ++i) {
        const uint32_t level = static_cast<uint32_t>(i * 255 / (ramp_cells - 1));
        const uint32_t colour = (level | level << 8 | level << 16) & channel_mask;
        pspDebugScreenSetBackColor(0xFF000000 | colour);
        pspDebugScreenPuts(" ");
    }
}

} // namespace

int main(int argc, char *argv[]) {
    const int mode = argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '3' ? argv[1][0] - '0' : 3;
    pspDebugScreenInitEx(nullptr, mode, 1);
    pspDebugScreenSetBackColor(background);
    pspDebugScreenClear();
    pspDebugScreenSetTextColor(0xFFFFFFFF);
    pspDebugScreenPrintf("Pixel format %d\n\n", mode);
    for (int i = 0; i < 8; ++i) {
        pspDebugScreenSetTextColor(text_colours[i]);
        pspDebugScreenPrintf("Colour %d: the quick brown fox jumps over the lazy dog 0123456789\n",
                             i);
    }
    pspDebugScreenPrintf("\n");
    for (const uint32_t mask : ramp_channels)
        ramp(mask);
    ctrl_sample sample;
    do
        sceCtrlReadBufferPositive(&sample, 1);
    while ((sample.buttons & start_button) == 0);
    sceKernelExitGame();
}
