// Start-up: the start routine the loader calls, the main thread, constructors and the exit path.
#include <stdint.h>

#include "libc/libc.h"
#include "platform/module_info.h"
#include "platform/modulemgr.h"
#include "platform/threadman.h"
#include "startup/arguments.h"

extern "C" {
// Optional start-up settings, defined by a module at link time; weak, so absent ones read as a
// null address and their defaults apply.
__attribute__((weak)) extern const int sce_newlib_nocreate_thread_in_start;
__attribute__((weak)) extern const SceUInt sce_newlib_priority;
__attribute__((weak)) extern const SceUInt sce_newlib_stack_kb_size;
__attribute__((weak)) extern const char *const sce_newlib_main_thread_name;
__attribute__((weak)) extern const SceUInt sce_newlib_attribute;

// The standard library's start-up hook is optional.
__attribute__((weak)) void __psp_libc_init(int argc, char **argv) noexcept;

// The constructor and destructor lists: the linker script puts the word -1 at the start of each
// list and a zero word at its end.
extern void (*const __CTOR_LIST__[])(void);
extern void (*const __CTOR_END__[])(void);
extern void (*const __DTOR_LIST__[])(void);
extern void (*const __DTOR_END__[])(void);

int _start(SceSize args, void *argp);
[[noreturn]] void _main(SceSize args, void *argp);
void _init(void);
void _fini(void);
[[noreturn]] void _exit(int status);
}

// The program's `main`, reached by its symbol: C++ does not let a program call ::main itself.
extern "C" int program_main(int argc, char *argv[]) __asm__("main");

namespace {

constexpr SceUInt default_priority = 32;
constexpr SceUInt default_stack_size = 0x40000;
constexpr const char *default_thread_name = "user_main";
constexpr SceUInt default_attribute = 0x80000000;

constexpr uint16_t kernel_mode_module = 0x1000;
constexpr uintptr_t kernel_address_bit = 0x80000000;
// A thread with any of these attribute bits has its entry in user addresses.
constexpr SceUInt kernel_thread_attributes = 0xE0000000;

bool fini_done = false;

template <typename T> T setting(const T *symbol, T fallback) {
    return symbol != nullptr ? *symbol : fallback;
}

} // namespace

extern "C" int _start(SceSize args, void *argp) {
    // A kernel-mode module runs from the kernel's view of memory: reach _main and _init there.
    uintptr_t main_address = reinterpret_cast<uintptr_t>(&_main);
    uintptr_t init_address = reinterpret_cast<uintptr_t>(&_init);
    if ((module_info.modattribute & kernel_mode_module) != 0) {
        main_address |= kernel_address_bit;
        init_address |= kernel_address_bit;
    }

    reinterpret_cast<void (*)(void)>(init_address)();

    if (&sce_newlib_nocreate_thread_in_start != nullptr)
        reinterpret_cast<void (*)(SceSize, void *)>(main_address)(args, argp);

    const SceUInt priority = setting(&sce_newlib_priority, default_priority);
    const SceUInt attribute = setting(&sce_newlib_attribute, default_attribute);
    const SceUInt stack_size =
        &sce_newlib_stack_kb_size != nullptr ? sce_newlib_stack_kb_size * 1024 : default_stack_size;
    const char *name = setting(&sce_newlib_main_thread_name, default_thread_name);

    uintptr_t entry = main_address;
    if ((attribute & kernel_thread_attributes) != 0)
        entry &= ~kernel_address_bit;

    const SceUID thread = sceKernelCreateThread(name, reinterpret_cast<SceKernelThreadEntry>(entry),
                                                static_cast<int>(priority),
                                                static_cast<int>(stack_size), attribute, nullptr);
    sceKernelStartThread(thread, args, argp);
    return 0;
}

extern "C" void _main(SceSize args, void *argp) {
    char *argv[max_arguments + 1];
    const int argc = _split_arguments(args, static_cast<char *>(argp), argv);

    if (__psp_libc_init != nullptr)
        __psp_libc_init(argc, argv);

    // Registered first, so it runs after every handler main registers.
    atexit(_fini);

    exit(program_main(argc, argv));
}

// Constructors run last to first, between the -1 word and the zero word.
extern "C" void _init(void) {
    for (void (*const *entry)(void) = __CTOR_END__ - 1; entry > __CTOR_LIST__; --entry)
        (*entry)();
}

// Destructors run first to last, once.
extern "C" void _fini(void) {
    if (fini_done)
        return;
    fini_done = true;
    for (void (*const *entry)(void) = __DTOR_LIST__ + 1; entry < __DTOR_END__; ++entry)
        (*entry)();
}

extern "C" void _exit(int status) {
    (void)status; // the system is not told the status
    __psp_free_heap();
    sceKernelSelfStopUnloadModule(1, 0, nullptr);
    for (;;)
        asm volatile(""); // the request came back: stay here
}
