// test_stack64: only the main thread's stack size is set, to 64 KiB; the name stays "user_main",
// the priority 32 and the attribute 0x80000000.
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestStack64", 0x0000, 1, 0);

extern "C" const SceUInt sce_newlib_stack_kb_size = 64;

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    return 0;
}
