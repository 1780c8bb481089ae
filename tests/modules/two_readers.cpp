// test_two_readers: two threads read the controller at the same frames, each into a buffer of its
// own: main (user_main, priority 32) into `main_sample`, a thread "high" (priority 16) into
// `high_sample`. For the gdb stub's watchpoints on a service's writes: a write into one buffer
// belongs to the thread whose call made it. Both read until START is down.
#include "platform/ctrl.h"
#include "platform/loadexec.h"
#include "platform/module_info.h"
#include "platform/threadman.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestTwoReaders", 0x0000, 1, 0);

extern "C" ctrl_sample main_sample, high_sample;
ctrl_sample main_sample, high_sample;

namespace {

constexpr uint32_t start_button = 0x0008;

int reads_for_ever(SceSize, void *) {
    for (;;)
        sceCtrlReadBufferPositive(&high_sample, 1);
}

} // namespace

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    sceKernelStartThread(sceKernelCreateThread("high", reads_for_ever, 16, 0x1000, 0, 0), 0, 0);
    do
        sceCtrlReadBufferPositive(&main_sample, 1);
    while ((main_sample.buttons & start_button) == 0);
    sceKernelExitGame();
}
