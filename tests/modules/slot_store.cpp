// test_slot_store: a loop whose branch stores a counter from its delay slot (3, then 2, 1, 0 left
// in `slot_counter`), for the gdb stub's watchpoints and breakpoints around delay slots.
#include "platform/loadexec.h"
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestSlotStore", 0x0000, 1, 0);

extern "C" volatile uint32_t slot_counter;
volatile uint32_t slot_counter = 0;

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    asm volatile(".set push\n"
                 ".set noreorder\n"
                 "    li    $t0, 3\n"
                 "    lui   $t1, %%hi(slot_counter)\n"
                 "1:  addiu $t0, $t0, -1\n"
                 "    bnez  $t0, 1b\n"
                 "    sw    $t0, %%lo(slot_counter)($t1)\n"
                 ".set pop\n" ::
                     : "t0", "t1", "memory");
    sceKernelExitGame();
}
