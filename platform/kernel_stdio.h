// StdioForUser: the system's standard streams.
#pragma once

#include "platform/types.h"

extern "C" {
SceUID sceKernelStdin(void);
SceUID sceKernelStdout(void);
SceUID sceKernelStderr(void);
}
