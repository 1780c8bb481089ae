// The start-up hook `__psp_libc_init`: the current directory from argv[0], and the descriptors of
// the standard streams.
#include "libc/libc.h"
#include "platform/iofilemgr.h"
#include "platform/kernel_stdio.h"

namespace {

// Longest directory the hook sets, its terminating zero included; a longer one is skipped.
constexpr int path_size = 256;

// Descriptors 0, 1 and 2, in order, and where the system's identifier of each comes from.
constexpr SceUID (*const stream_sources[])(void) = {sceKernelStdin, sceKernelStdout,
                                                    sceKernelStderr};
constexpr int descriptor_count = sizeof stream_sources / sizeof stream_sources[0];

SceUID descriptors[descriptor_count] = {-1, -1, -1};

bool is_component(const char *text, int length, const char *name) {
    int i = 0;
    while (i < length && name[i] != '\0' && text[i] == name[i]) {
        ++i;
    }
    return i == length && name[i] == '\0';
}

// Writes `path[0, length)` to `out` as an absolute, normalised directory: a "device:" prefix is
// kept, "." and empty components vanish, ".." drops the component before it (never the root),
// and no slash trails except the root's. Fails for a relative path (no device and no leading
// "/"), whose base is unknown here, and for a result that does not fit.
bool absolute_directory(const char *path, int length, char (&out)[path_size]) {
    int prefix = 0;
    while (prefix < length && path[prefix] != '/' && path[prefix] != ':') {
        ++prefix;
    }
    if (prefix < length && path[prefix] == ':' && prefix > 0) {
        ++prefix; // "device:" stays as written, and its root follows it
    } else if (length > 0 && path[0] == '/') {
        prefix = 0;
    } else {
        return false;
    }
    if (prefix + 1 >= path_size) {
        return false;
    }
    int used = 0;
    for (; used < prefix; ++used) {
        out[used] = path[used];
    }
    out[used++] = '/';
    const int root = used;

    for (int start = prefix; start < length;) {
        int end = start;
        while (end < length && path[end] != '/') {
            ++end;
        }
        const char *component = path + start;
        const int size = end - start;
        start = end + 1;
        if (size == 0 || is_component(component, size, ".")) {
            continue;
        }
        if (is_component(component, size, "..")) {
            while (used > root && out[used - 1] != '/') {
                --used;
            }
            if (used > root) {
                --used; // the separator before the dropped component
            }
            continue;
        }
        const int separator = used > root ? 1 : 0;
        if (used + separator + size >= path_size) {
            return false;
        }
        if (separator != 0) {
            out[used++] = '/';
        }
        for (int i = 0; i < size; ++i) {
            out[used++] = component[i];
        }
    }
    out[used] = '\0';
    return true;
}

// The directory of the program's file, when argv[0] names one and it opens.
void enter_program_directory(int argc, char **argv) {
    if (argc <= 0 || argv == nullptr || argv[0] == nullptr) {
        return;
    }
    const char *const program = argv[0];
    int last_slash = -1;
    for (int i = 0; program[i] != '\0'; ++i) {
        if (program[i] == '/') {
            last_slash = i;
        }
    }
    char directory[path_size];
    if (last_slash < 0 || !absolute_directory(program, last_slash + 1, directory)) {
        return;
    }
    const SceUID dir = sceIoDopen(directory);
    if (dir < 0) {
        return;
    }
    sceIoDclose(dir);
    sceIoChdir(directory);
}

} // namespace

extern "C" {

void LIBC_FN(__psp_libc_init)(int argc, char **argv) noexcept {
    enter_program_directory(argc, argv);
    for (int fd = 0; fd < descriptor_count; ++fd) {
        descriptors[fd] = stream_sources[fd]();
    }
}

SceUID LIBC_FN(__psp_descriptor_uid)(int fd) noexcept {
    return fd >= 0 && fd < descriptor_count ? descriptors[fd] : -1;
}
}
