// SysMemUserForUser: memory blocks from the system's partitions.
#pragma once

#include "platform/types.h"

extern "C" {
// The user partition, and a block taken from the low end of the free space.
enum { SYSMEM_PARTITION_USER = 2, SYSMEM_BLOCK_LOW = 0 };

SceSize sceKernelMaxFreeMemSize(void);
SceUID sceKernelAllocPartitionMemory(SceUID partition, const char *name, int type, SceSize size,
                                     void *addr);
int sceKernelFreePartitionMemory(SceUID block);
void *sceKernelGetBlockHeadAddr(SceUID block);
}
