// ModuleMgrForUser: the module manager.
#pragma once

#include "platform/types.h"

extern "C" {
// Stops and unloads the calling module; does not come back when it succeeds.
int sceKernelSelfStopUnloadModule(int exit_code, SceSize args, void *argp);
}
