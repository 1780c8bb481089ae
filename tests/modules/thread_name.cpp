// test_thread_name: only the main thread's name is set, to "zelvo_test_main"; its stack stays
// 0x40000 bytes, its priority 32 and its attribute 0x80000000.
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestThreadName", 0x0000, 1, 0);

extern "C" const char *const sce_newlib_main_thread_name = "zelvo_test_main";

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    return 0;
}
