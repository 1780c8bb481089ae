// test_stdin_loop: main calls sceKernelStdin, which never waits, for ever.
#include "platform/kernel_stdio.h"
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestStdinLoop", 0x0000, 1, 0);

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    for (;;)
        test_report.argc = sceKernelStdin();
}
