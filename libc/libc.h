// The device's small C library: string and memory basics, formatted output into a buffer, exit
// handlers, the start-up hook and the heap release.
//
// Every name goes through LIBC_FN. On the device it is the standard name. The host unit tests
// compile the same sources with ZELVO_LIBC_HOST_TEST, which prefixes each name with `zl_` so that
// it does not collide with the host's own C library. Host builds of module code without that
// macro get the standard functions from the host's C library instead.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "platform/types.h"

#if defined(ZELVO_LIBC_HOST_TEST)
#define LIBC_FN(name) zl_##name
#else
#define LIBC_FN(name) name
#endif

#if __STDC_HOSTED__ && !defined(ZELVO_LIBC_HOST_TEST)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#else
// Declared noexcept like the system headers do, so that either set may come first in a file.
extern "C" {
size_t LIBC_FN(strlen)(const char *text) noexcept;
void *LIBC_FN(memset)(void *dest, int value, size_t size) noexcept;
void *LIBC_FN(memcpy)(void *dest, const void *src, size_t size) noexcept;
void *LIBC_FN(memmove)(void *dest, const void *src, size_t size) noexcept;
int LIBC_FN(memcmp)(const void *left, const void *right, size_t size) noexcept;

// Formats into `buffer`, writing at most `size` bytes including the terminating zero. Returns the
// length the whole text would have (so a result >= size means it was cut), or -1 when that length
// does not fit an int. Conversions: d i u x X o c s p %, flags - 0 + space #, width and
// precision (also *), lengths hh h l ll z j t. No floating point.
int LIBC_FN(vsnprintf)(char *buffer, size_t size, const char *format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));
int LIBC_FN(snprintf)(char *buffer, size_t size, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

// Registers a handler for `exit`; the first 32 take no memory. Returns 0, or -1 when the table is
// full or `handler` is null.
int LIBC_FN(atexit)(void (*handler)(void)) noexcept;
// Runs the handlers, last registered first, then the clean-up hook, then ends in `_exit(status)`.
[[noreturn]] void LIBC_FN(exit)(int status) noexcept;
}
#endif

extern "C" {
// Start-up hook, called once by the start-up code before `main`: changes to the directory that
// holds argv[0] when it opens, and binds descriptors 0, 1 and 2 to the system's standard streams.
void LIBC_FN(__psp_libc_init)(int argc, char **argv) noexcept;
// The system's identifier bound to descriptor `fd`, or -1 when none is.
SceUID LIBC_FN(__psp_descriptor_uid)(int fd) noexcept;
// Returns the heap block to the system if one was taken.
void LIBC_FN(__psp_free_heap)(void) noexcept;
// Installs the library's clean-up routine (null for none), which `exit` runs once after the
// handlers and before `_exit`.
void LIBC_FN(__libc_set_cleanup_hook)(void (*hook)(void)) noexcept;
}
