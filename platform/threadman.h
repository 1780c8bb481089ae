// ThreadManForUser: the thread manager.
#pragma once

#include "platform/types.h"

extern "C" {
// Receives the args and argp that sceKernelStartThread is given; _start passes on the loader's
// argument block this way.
typedef int (*SceKernelThreadEntry)(SceSize args, void *argp);

SceUID sceKernelCreateThread(const char *name, SceKernelThreadEntry entry, int priority,
                             int stack_size, SceUInt attribute, void *option);
int sceKernelStartThread(SceUID thread, SceSize args, void *argp);
// The delay is in microseconds: the menu waits one second with 1000000.
int sceKernelDelayThread(SceUInt microseconds);
}
