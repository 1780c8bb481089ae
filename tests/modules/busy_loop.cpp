// test_busy_loop: main spins for ever without a system call.
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestBusyLoop", 0x0000, 1, 0);

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    for (;;)
        test_report.main_calls = test_report.main_calls + 1;
}
