// test_delay_beside_reads: main reads the controller until START, its picture never changing (the
// display stays off); beside it a thread "sleeper" (priority 40) waits in sceKernelDelayThread,
// 1.3 s and then 2 s at a time, counting its wake-ups in test_report.main_calls after main's own.
// For the page's idle pacing: a sleeper's wake-up is not a read of the controller.
#include "platform/ctrl.h"
#include "platform/loadexec.h"
#include "platform/module_info.h"
#include "platform/threadman.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestDelayBesideReads", 0x0000, 1, 0);

namespace {

constexpr uint32_t start_button = 0x0008;

int sleeps_for_ever(SceSize, void *) {
    for (SceUInt wait = 1'300'000;; wait = 2'000'000) {
        sceKernelDelayThread(wait);
        test_report.main_calls = test_report.main_calls + 1;
    }
}

} // namespace

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    sceKernelStartThread(sceKernelCreateThread("sleeper", sleeps_for_ever, 40, 0x1000, 0, 0), 0, 0);
    ctrl_sample sample;
    do
        sceCtrlReadBufferPositive(&sample, 1);
    while ((sample.buttons & start_button) == 0);
    sceKernelExitGame();
}
