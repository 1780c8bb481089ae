// test_priority: priority 17 and a thread attribute without any of the bits 0xE0000000 (so the
// entry address is passed as it is); name and stack size stay at their defaults.
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestPriority", 0x0000, 1, 0);

extern "C" const SceUInt sce_newlib_priority = 17;
extern "C" const SceUInt sce_newlib_attribute = 0x00004000;

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    return 0;
}
