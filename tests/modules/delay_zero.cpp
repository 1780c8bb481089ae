// test_delay_zero: main waits with sceKernelDelayThread(0) for ever, recording each turn.
#include "platform/module_info.h"
#include "platform/threadman.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestDelayZero", 0x0000, 1, 0);

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    for (;;) {
        sceKernelDelayThread(0);
        test_report.main_calls = test_report.main_calls + 1;
    }
}
