// String and memory basics. The compiler may emit calls to the memory functions on its own (for
// block copies and clears), so they must exist even though the program never names them. Plain
// byte loops: nothing here is on a hot path.
#include "libc/libc.h"

extern "C" {

size_t LIBC_FN(strlen)(const char *text) noexcept {
    const char *end = text;
    while (*end != '\0') {
        ++end;
    }
    return static_cast<size_t>(end - text);
}

void *LIBC_FN(memset)(void *dest, int value, size_t size) noexcept {
    unsigned char *out = static_cast<unsigned char *>(dest);
    const unsigned char byte = static_cast<unsigned char>(value);
    for (size_t i = 0; i < size; ++i) {
        out[i] = byte;
    }
    return dest;
}

void *LIBC_FN(memcpy)(void *dest, const void *src, size_t size) noexcept {
    unsigned char *out = static_cast<unsigned char *>(dest);
    const unsigned char *in = static_cast<const unsigned char *>(src);
    for (size_t i = 0; i < size; ++i) {
        out[i] = in[i];
    }
    return dest;
}

void *LIBC_FN(memmove)(void *dest, const void *src, size_t size) noexcept {
    unsigned char *out = static_cast<unsigned char *>(dest);
    const unsigned char *in = static_cast<const unsigned char *>(src);
    // Copy backwards when the destination starts inside the source, so no byte is overwritten
    // before it is read.
    if (reinterpret_cast<uintptr_t>(dest) - reinterpret_cast<uintptr_t>(src) < size) {
        for (size_t i = size; i > 0; --i) {
            out[i - 1] = in[i - 1];
        }
    } else {
        for (size_t i = 0; i < size; ++i) {
            out[i] = in[i];
        }
    }
    return dest;
}

int LIBC_FN(memcmp)(const void *left, const void *right, size_t size) noexcept {
    const unsigned char *a = static_cast<const unsigned char *>(left);
    const unsigned char *b = static_cast<const unsigned char *>(right);
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}
}
