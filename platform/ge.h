// sceGe_user: the graphics engine, for the address of graphics memory.
#pragma once

#include "platform/types.h"

extern "C" {
void *sceGeEdramGetAddr(void);
}
