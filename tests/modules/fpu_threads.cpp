// test_fpu_threads: two threads each put their own values in every floating-point register and
// the control/status register's rounding mode, wait (so the other runs), and check them. Each
// records 1 when all were still its own, 0 when any was changed; then main leaves.
#include "platform/loadexec.h"
#include "platform/module_info.h"
#include "platform/threadman.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestFpuThreads", 0x0000, 1, 0);

namespace {

// $f0-$f31 = seed + register number, FCSR rounding mode = seed & 3.
void fill(uint32_t seed) {
    asm volatile(".set push\n.set hardfloat\n"
                 "ctc1 %1, $31\n"
#define FILL(n) "addiu $8, %0, " #n "\nmtc1 $8, $f" #n "\n"
                 FILL(0) FILL(1) FILL(2) FILL(3) FILL(4) FILL(5) FILL(6) FILL(7) FILL(8) FILL(9)
                 FILL(10) FILL(11) FILL(12) FILL(13) FILL(14) FILL(15) FILL(16) FILL(17)
                 FILL(18) FILL(19) FILL(20) FILL(21) FILL(22) FILL(23) FILL(24) FILL(25)
                 FILL(26) FILL(27) FILL(28) FILL(29) FILL(30) FILL(31)
#undef FILL
                 ".set pop\n"
                 :
                 : "r"(seed), "r"(seed & 3)
                 : "$8");
}

// Whether the registers still hold what fill(seed) put there.
bool kept(uint32_t seed) {
    uint32_t wrong = 0;
    asm volatile(".set push\n.set hardfloat\n"
                 "cfc1 $9, $31\n"
                 "andi $9, $9, 3\n"
                 "andi $8, %1, 3\n"
                 "xor $9, $9, $8\n"
                 "or %0, %0, $9\n"
#define CHECK(n) "mfc1 $9, $f" #n "\naddiu $8, %1, " #n "\nxor $9, $9, $8\nor %0, %0, $9\n"
                 CHECK(0) CHECK(1) CHECK(2) CHECK(3) CHECK(4) CHECK(5) CHECK(6) CHECK(7)
                 CHECK(8) CHECK(9) CHECK(10) CHECK(11) CHECK(12) CHECK(13) CHECK(14) CHECK(15)
                 CHECK(16) CHECK(17) CHECK(18) CHECK(19) CHECK(20) CHECK(21) CHECK(22)
                 CHECK(23) CHECK(24) CHECK(25) CHECK(26) CHECK(27) CHECK(28) CHECK(29)
                 CHECK(30) CHECK(31)
#undef CHECK
                 ".set pop\n"
                 : "+r"(wrong)
                 : "r"(seed)
                 : "$8", "$9");
    return wrong == 0;
}

int worker(SceSize, void *) {
    fill(0x2000);
    sceKernelDelayThread(1000);
    record_event(kept(0x2000) ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    fill(0x1001);
    const SceUID other = sceKernelCreateThread("fpu_worker", worker, 32, 0x4000, 0x80000000, 0);
    sceKernelStartThread(other, 0, 0);
    sceKernelDelayThread(10000); // the worker fills, waits; main runs again; the worker checks
    record_event(kept(0x1001) ? 1 : 0);
    sceKernelExitGame();
}
