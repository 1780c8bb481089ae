// test_uncached_stub: main calls sceKernelStdout through each view of its stub (as linked, the
// kernel's cached view 0x8xxxxxxx and its uncached view 0xAxxxxxxx) and records each result as
// an event; then it leaves through sceKernelExitGame.
#include "platform/kernel_stdio.h"
#include "platform/loadexec.h"
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestUncachedStub", 0x0000, 1, 0);

using Call = SceUID (*)(void);

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    const uintptr_t stub = reinterpret_cast<uintptr_t>(&sceKernelStdout);
    const uintptr_t views[] = {stub, stub | 0x80000000u, stub | 0xA0000000u};
    for (uintptr_t view : views) {
        // v0 holds something else before each call: a call that does not reach the service
        // returns it unchanged.
        asm volatile("li $2, 0x5A5A5A5A" ::: "$2");
        record_event(static_cast<uint32_t>(reinterpret_cast<Call>(view)()));
    }
    sceKernelExitGame();
}
