// Splitting the loader's argument block into an argument vector.
#pragma once

#include "platform/types.h"

// At most this many arguments reach `main`; argv has one more entry for the closing null.
constexpr int max_arguments = 19;

// Points argv[0..argc-1] at the zero-terminated strings of the `args`-byte block at `argp`, in
// order, sets argv[argc] to null and returns argc. argv must have max_arguments + 1 entries.
// Nothing is copied and nothing outside the block is read: a tail without a zero byte inside the
// block is not an argument.
extern "C" int _split_arguments(SceSize args, char *argp, char *argv[]);
