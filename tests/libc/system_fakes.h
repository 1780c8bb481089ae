// Recording fakes of the system functions the C library calls, and of the start-up code's `_exit`.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace fakes {

// Every call to a fake, in order, written as "name(arguments)"; exit handlers and hooks in the
// tests add their own entries, so the order of everything is checked in one place.
extern std::vector<std::string> calls;

// sceIoDopen succeeds (with a fresh identifier) only for these directories.
extern std::vector<std::string> openable_directories;

// The identifiers sceKernelStdin, sceKernelStdout and sceKernelStderr return.
extern SceUID stdin_uid, stdout_uid, stderr_uid;

// What the memory calls report and return.
extern SceSize max_free_size;
extern SceUID alloc_result;
extern void *block_head;

// Puts every fake back into its initial state.
void reset();

// Calls the library's `exit(status)` and returns the status that reached `_exit`.
int call_exit(int status);

} // namespace fakes
