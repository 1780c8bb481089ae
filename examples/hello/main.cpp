// Hello: a module of its own. It greets, counts the presses of X and leaves on START.
#include "console/console.h"
#include "platform/ctrl.h"
#include "platform/loadexec.h"
#include "platform/module_info.h"

ZELVO_MODULE_INFO("Hello", 0x0000, 1, 0);

namespace {

// Bits of ctrl_sample::buttons.
constexpr uint32_t cross = 0x4000;
constexpr uint32_t start = 0x0008;

void show_presses(int presses) {
    pspDebugScreenSetXY(0, 3);
    pspDebugScreenPrintf("X pressed: %d", presses);
}

} // namespace

int main() {
    pspDebugScreenInit();
    pspDebugScreenPrintf("Hello from a module of my own!\n");
    pspDebugScreenPrintf("X counts, START leaves.\n");

    ctrl_sample pad{};
    uint32_t held = 0;
    int presses = 0;
    for (;;) {
        sceCtrlReadBufferPositive(&pad, 1);
        const uint32_t pressed = pad.buttons & ~held; // down now, up in the sample before
        held = pad.buttons;
        if (pressed & start)
            break;
        if (pressed & cross)
            show_presses(++presses);
    }
    pspDebugScreenPrintf("\nBye!");
    sceKernelExitGame();
}
