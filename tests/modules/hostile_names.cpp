// test_hostile_names: names that are terminal commands. The module's name retitles the terminal
// and clears it, its main thread's name turns text red, a path it opens holds Escape too; then
// the thread stores to address 0 and the run ends with a CPU fault naming that thread. Whatever
// the handheld prints of them must show the control characters escaped.
#include "platform/iofilemgr.h"
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("\x1b]0;pwned\x07\x1b[2J", 0x0000, 1, 0);

extern "C" const char *const sce_newlib_main_thread_name = "\x1b[31mred";

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    sceIoDopen("ms0:/\x1b[2J");
    volatile uintptr_t unmapped = 0x10; // read at run time: the compiler sees no constant address
    *reinterpret_cast<volatile uint32_t *>(unmapped) = 1;
    return 0;
}
