// Integer types shared by every system call declaration.
#pragma once

#include <stdint.h>

typedef uint32_t SceSize; // a size in bytes
typedef int32_t SceUID;   // a system object's identifier, negative on failure
typedef uint32_t SceUInt;
