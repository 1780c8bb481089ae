// The standard library's heap block, taken from the system on first demand.
#pragma once

#include "platform/types.h"

// The heap block's address, with its size in `size`; taken from the user partition on the first
// call and kept until `__psp_free_heap`. Null (size 0) when the system has no block to give.
void *heap_block(SceSize *size);
