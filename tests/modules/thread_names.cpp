// test_thread_names: a main thread named as a terminal command ("\e]0;PWN\aA" retitles the
// terminal), for every message that can carry a thread's name; its argument chooses which:
//   return  a second thread of the same name makes a system call and returns 7, then main
//           leaves (the trace's lines, the thread's end, the statistics)
//   spin    main never waits (the runaway loop)
//   fault   main stores to address 0x10 (the CPU fault)
// Run with sceKernelStartThread made to fail, the main thread is never started and the run
// cannot go on (the message naming the threads left).
#include "platform/kernel_stdio.h"
#include "platform/module_info.h"
#include "platform/threadman.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestThreadNames", 0x0000, 1, 0);

#define HOSTILE_NAME "\x1b]0;PWN\aA"

extern "C" const char *const sce_newlib_main_thread_name = HOSTILE_NAME;

namespace {

bool same(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

int calls_and_returns(SceSize, void *) {
    sceKernelStdin();
    return 7;
}

} // namespace

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "";
    if (same(mode, "return")) {
        const SceUID thread =
            sceKernelCreateThread(HOSTILE_NAME, calls_and_returns, 32, 0x1000, 0, 0);
        sceKernelStartThread(thread, 0, 0);
        sceKernelDelayThread(1000);
    } else if (same(mode, "spin")) {
        for (;;)
            test_report.main_calls = test_report.main_calls + 1;
    } else if (same(mode, "fault")) {
        volatile uintptr_t unmapped = 0x10; // read at run time: no constant address to see
        *reinterpret_cast<volatile uint32_t *>(unmapped) = 1;
    }
    return 0;
}
