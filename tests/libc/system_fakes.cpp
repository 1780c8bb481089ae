/*
 * Implements each system function the C library under test calls by appending a "name(arguments)"
 * line to fakes::calls and answering from the globals the tests set. reset restores those globals
 * to fixed defaults and must run before a test relies on them. call_exit drives the library's exit
 * through to the _exit replacement, which stores the status and longjmps back because _exit cannot
 * return.
 */
#include "system_fakes.h"

#include <csetjmp>

#include "libc/libc.h"
#include "platform/iofilemgr.h"
#include "platform/kernel_stdio.h"
#include "platform/sysmem.h"

namespace fakes {

std::vector<std::string> calls;
std::vector<std::string> openable_directories;
SceUID stdin_uid, stdout_uid, stderr_uid;
SceSize max_free_size;
SceUID alloc_result;
void *block_head;

namespace {

// Directory identifiers are 0x40 plus the directory's position in openable_directories, so the
// second entry gets 65.
constexpr SceUID first_directory_uid = 0x40;
constexpr SceUID no_such_directory = static_cast<SceUID>(0x80010002);

// `_exit` never returns: the fake jumps back into call_exit instead.
std::jmp_buf exit_jump;
// Written by the _exit replacement just before it jumps, and read by call_exit afterwards.
int exit_status;

// The default block address, real memory so that heap tests compare a genuine pointer.
unsigned char block_memory[64];

} // namespace

// Defaults are descriptors 0x11, 0x22 and 0x33, no free memory, an allocation returning -1, and
// the block head at block_memory.
void reset() {
    calls.clear();
    openable_directories.clear();
    stdin_uid = 0x11;
    stdout_uid = 0x22;
    stderr_uid = 0x33;
    max_free_size = 0;
    alloc_result = -1;
    block_head = block_memory;
}

int call_exit(int status) {
    // setjmp returns 0 on the way in; the jump from _exit returns here again with 1, which skips
    // the call.
    if (setjmp(exit_jump) == 0) {
        zl_exit(status);
    }
    return exit_status;
}

} // namespace fakes

using fakes::calls;

extern "C" {

[[noreturn]] void zl__exit(int status) {
    calls.push_back("_exit(" + std::to_string(status) + ")");
    fakes::exit_status = status;
    std::longjmp(fakes::exit_jump, 1);
}

SceUID sceIoDopen(const char *dirname) {
    calls.push_back("sceIoDopen(" + std::string(dirname) + ")");
    const auto &dirs = fakes::openable_directories;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i] == dirname) {
            return fakes::first_directory_uid + static_cast<SceUID>(i);
        }
    }
    return fakes::no_such_directory;
}

int sceIoDclose(SceUID fd) {
    calls.push_back("sceIoDclose(" + std::to_string(fd) + ")");
    return 0;
}

int sceIoChdir(const char *path) {
    calls.push_back("sceIoChdir(" + std::string(path) + ")");
    return 0;
}

SceUID sceKernelStdin(void) {
    calls.push_back("sceKernelStdin()");
    return fakes::stdin_uid;
}

SceUID sceKernelStdout(void) {
    calls.push_back("sceKernelStdout()");
    return fakes::stdout_uid;
}

SceUID sceKernelStderr(void) {
    calls.push_back("sceKernelStderr()");
    return fakes::stderr_uid;
}

SceSize sceKernelMaxFreeMemSize(void) {
    calls.push_back("sceKernelMaxFreeMemSize()");
    return fakes::max_free_size;
}

SceUID sceKernelAllocPartitionMemory(SceUID partition, const char *name, int type, SceSize size,
                                     void *addr) {
    // Only whether an address was given is recorded, as null or addr.
    calls.push_back("sceKernelAllocPartitionMemory(" + std::to_string(partition) + ", " + name +
                    ", " + std::to_string(type) + ", " + std::to_string(size) + ", " +
                    (addr == nullptr ? "null" : "addr") + ")");
    return fakes::alloc_result;
}

int sceKernelFreePartitionMemory(SceUID block) {
    calls.push_back("sceKernelFreePartitionMemory(" + std::to_string(block) + ")");
    return 0;
}

void *sceKernelGetBlockHeadAddr(SceUID block) {
    calls.push_back("sceKernelGetBlockHeadAddr(" + std::to_string(block) + ")");
    return fakes::block_head;
}
}
