// test_slot_store: a loop whose branch stores a counter from its delay slot (3, then 2, 1, 0 left
// in `slot_counter`), for the gdb stub's watchpoints and breakpoints around delay slots. Before it
// main calls `after_pointer`, a function that follows a pointer into user RAM kept in the code
// (as a literal pool keeps one), which decodes as a jump: its first instruction is no delay slot.
// It returns 7, which main keeps in `after_pointer_result`.
#include "platform/loadexec.h"
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestSlotStore", 0x0000, 1, 0);

extern "C" volatile uint32_t slot_counter;
volatile uint32_t slot_counter = 0;
extern "C" volatile uint32_t after_pointer_result;
volatile uint32_t after_pointer_result = 0;

extern "C" uint32_t after_pointer();
asm(".section .text.after_pointer, \"ax\"\n"
    ".set push\n"
    ".set noreorder\n"
    "    .align 2\n"
    "    .word 0x08900000\n" // j 0x02400000, were it run
    "    .globl after_pointer\n"
    "    .type after_pointer, @function\n"
    "after_pointer:\n"
    "    jr    $ra\n"
    "    li    $v0, 7\n"
    "    .size after_pointer, . - after_pointer\n"
    ".set pop\n"
    ".previous\n");

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    after_pointer_result = after_pointer();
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
