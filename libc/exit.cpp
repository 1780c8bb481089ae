// Exit handlers and the exit path: `atexit` and `exit`.
#include "libc/libc.h"

// The end of the exit path, provided by the start-up code; it never returns.
extern "C" [[noreturn]] void LIBC_FN(_exit)(int status);

namespace {

// A fixed table, so that registering needs no memory and cannot fail for lack of it.
constexpr int max_handlers = 32;

void (*handlers[max_handlers])(void);
int handler_count;
void (*cleanup_hook)(void);

} // namespace

extern "C" {

int LIBC_FN(atexit)(void (*handler)(void)) noexcept {
    if (handler == nullptr || handler_count == max_handlers) {
        return -1;
    }
    handlers[handler_count++] = handler;
    return 0;
}

void LIBC_FN(__libc_set_cleanup_hook)(void (*hook)(void)) noexcept {
    cleanup_hook = hook;
}

void LIBC_FN(exit)(int status) noexcept {
    // Each handler and the hook leave their slot before they run, so a handler that calls exit
    // again only continues the remaining ones: nothing runs twice.
    while (handler_count > 0) {
        void (*const handler)(void) = handlers[--handler_count];
        handler();
    }
    void (*const hook)(void) = cleanup_hook;
    cleanup_hook = nullptr;
    if (hook != nullptr) {
        hook();
    }
    LIBC_FN(_exit)(status);
}
}
