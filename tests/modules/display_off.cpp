// test_display_off: fills a framebuffer white and shows it, then turns the display off with a
// null framebuffer (legal: nothing is shown), waits half a second (a terminal redraws meanwhile)
// and leaves through sceKernelExitGame. The screen must then read as black, and the run end as the
// module ended it.
#include "platform/display.h"
#include "platform/ge.h"
#include "platform/loadexec.h"
#include "platform/module_info.h"
#include "platform/threadman.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestDisplayOff", 0x0000, 1, 0);

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    volatile uint32_t *pixels = static_cast<volatile uint32_t *>(sceGeEdramGetAddr());
    for (int i = 0; i < 512 * 272; ++i)
        pixels[i] = 0xFFFFFFFFu;
    sceDisplaySetMode(0, 480, 272);
    sceDisplaySetFrameBuf(const_cast<uint32_t *>(pixels), 512, 3, 0);
    sceDisplaySetFrameBuf(nullptr, 0, 3, 0);
    sceKernelDelayThread(500000);
    sceKernelExitGame();
}
