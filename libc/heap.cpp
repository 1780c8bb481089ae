// The heap block and its release.
//
// The library has no allocator of its own: nothing in this program asks for dynamic memory.
// `heap_block` is where an allocator would get its memory, so the block is taken only on such a
// request, and in this program never. `__psp_free_heap` is real all the same: the exit path calls
// it, and it gives back whatever was taken.
#include "libc/heap.h"

#include "libc/libc.h"
#include "platform/sysmem.h"

namespace {

// Left to the system out of the largest free block, for the stacks of threads created later.
constexpr SceSize system_reserve = 64 * 1024;
constexpr char block_name[] = "libc heap";

SceUID block_uid = -1;
void *block_base;
SceSize block_size;

} // namespace

void *heap_block(SceSize *size) {
    if (block_uid < 0) {
        const SceSize free_size = sceKernelMaxFreeMemSize();
        if (free_size > system_reserve) {
            const SceSize wanted = free_size - system_reserve;
            const SceUID uid = sceKernelAllocPartitionMemory(SYSMEM_PARTITION_USER, block_name,
                                                             SYSMEM_BLOCK_LOW, wanted, nullptr);
            if (uid >= 0) {
                block_uid = uid;
                block_base = sceKernelGetBlockHeadAddr(uid);
                block_size = wanted;
            }
        }
    }
    *size = block_size;
    return block_base;
}

extern "C" void LIBC_FN(__psp_free_heap)(void) noexcept {
    if (block_uid < 0) {
        return;
    }
    sceKernelFreePartitionMemory(block_uid);
    block_uid = -1;
    block_base = nullptr;
    block_size = 0;
}
