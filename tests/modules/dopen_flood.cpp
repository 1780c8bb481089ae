// test_dopen_flood: opens the Memory Stick's root again and again without closing it, until the
// file manager refuses (or a million times), then waits for the script to end the run. The
// handheld must refuse at its cap, not when the host runs out of descriptors.
#include "platform/iofilemgr.h"
#include "platform/module_info.h"
#include "platform/threadman.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestDopenFlood", 0x0000, 1, 0);

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    for (int i = 0; i < 1000000 && sceIoDopen("ms0:/") >= 0; ++i) {
    }
    for (;;)
        sceKernelDelayThread(1000000);
}
