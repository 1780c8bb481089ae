// test_kernel: a kernel-mode module record (modattribute 0x1000). _init and _main are reached
// through their addresses with bit 31 set (0x889xxxxx); with the default thread attribute
// 0x80000000 the thread's entry has bit 31 clear again. main records and returns 0.
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestKernel", 0x1000, 1, 0);

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    return 0;
}
