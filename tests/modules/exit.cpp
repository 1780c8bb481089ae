// test_exit: two constructors, two destructors, a handler registered by main, and main returns 5.
// Expected events: C2 C1 (constructors last to first, on the loader's thread before the main
// thread exists), M (main), H (the handler, before _fini), D1 D2 (destructors first to last, from
// _fini); then the heap block is returned and sceKernelSelfStopUnloadModule(1, 0, null) is
// called. The 5 reaches nobody.
#include "libc/libc.h"
#include "platform/module_info.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestExit", 0x0000, 1, 0);

namespace {

void constructor_1() {
    record_event(event_constructor_1);
}
void constructor_2() {
    record_event(event_constructor_2);
}
void destructor_1() {
    record_event(event_destructor_1);
}
void destructor_2() {
    record_event(event_destructor_2);
}
void handler() {
    record_event(event_handler);
}

// Placed in the lists by hand: the start-up code runs .ctors and .dtors, nothing else does.
__attribute__((section(".ctors"), used)) void (*const constructors[])() = {constructor_1,
                                                                           constructor_2};
__attribute__((section(".dtors"), used)) void (*const destructors[])() = {destructor_1,
                                                                          destructor_2};

} // namespace

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    atexit(handler);
    return 5;
}
