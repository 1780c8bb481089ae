// test_nocreate: no main thread is created; _main runs on the loader's thread inside _start,
// which therefore never returns. main records its arguments and returns 0 (exit path).
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestNoCreate", 0x0000, 1, 0);

// Only its presence counts.
extern "C" const int sce_newlib_nocreate_thread_in_start = 0;

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    return 0;
}
