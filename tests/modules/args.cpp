// test_args: no start-up setting at all. main records argc and argv and returns 0, which takes
// the exit path to sceKernelSelfStopUnloadModule(1, 0, null).
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestArgs", 0x0000, 1, 0);

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    return 0;
}
