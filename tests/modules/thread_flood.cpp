// test_thread_flood: threads as a module that floods the system with them makes them. First a
// thread that returned is gone: starting it again is refused as for one that never was. Then
// threads of the smallest stack, each sleeping for ever, are made and started with the shortest
// delay between them until a creation is refused. main leaves with
// sceKernelSelfStopUnloadModule(threads made, 0, the refusal's code), which the run's end message
// shows; or (-1, 0, the answer) when the ended thread could still be started.
#include "platform/module_info.h"
#include "platform/modulemgr.h"
#include "platform/threadman.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestThreadFlood", 0x0000, 1, 0);

namespace {

constexpr int smallest_stack = 0x200;
constexpr int unknown_thread = static_cast<int>(0x80020198);

int returns_at_once(SceSize, void *) {
    return 0;
}

int sleeps_for_ever(SceSize, void *) {
    for (;;)
        sceKernelDelayThread(0xFFFFFFFF);
}

void *as_pointer(int code) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(static_cast<uint32_t>(code)));
}

} // namespace

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    const SceUID ended = sceKernelCreateThread("ended", returns_at_once, 32, smallest_stack, 0, 0);
    sceKernelStartThread(ended, 0, 0);
    sceKernelDelayThread(1); // it runs and returns meanwhile
    const int again = sceKernelStartThread(ended, 0, 0);
    if (again != unknown_thread)
        sceKernelSelfStopUnloadModule(-1, 0, as_pointer(again));

    int made = 0;
    for (;;) {
        const SceUID thread =
            sceKernelCreateThread("flood", sleeps_for_ever, 40, smallest_stack, 0, 0);
        if (thread < 0) {
            sceKernelSelfStopUnloadModule(made, 0, as_pointer(thread));
            return 1;
        }
        sceKernelStartThread(thread, 0, 0);
        sceKernelDelayThread(1);
        ++made;
    }
}
