// The argument vector points into the block itself; the block outlives main.
#include "startup/arguments.h"

namespace {

// The length of the string at `text`, or -1 when no zero byte comes within `room` bytes.
int bounded_length(const char *text, SceSize room) {
    for (SceSize length = 0; length < room; ++length)
        if (text[length] == '\0')
            return static_cast<int>(length);
    return -1;
}

} // namespace

extern "C" int _split_arguments(SceSize args, char *argp, char *argv[]) {
    int argc = 0;
    SceSize loc = 0;
    while (loc < args) {
        const int length = bounded_length(argp + loc, args - loc);
        if (length < 0)
            break;
        argv[argc++] = argp + loc;
        if (argc == max_arguments)
            break;
        loc += static_cast<SceSize>(length) + 1;
    }
    argv[argc] = nullptr;
    return argc;
}
