// IoFileMgrForUser: the file manager.
#pragma once

#include "platform/types.h"

extern "C" {
// A negative result means the directory did not open; the start-up hook then changes no directory.
SceUID sceIoDopen(const char *dirname);
int sceIoDclose(SceUID fd);
// The start-up hook calls it only for a directory that sceIoDopen just opened and sceIoDclose
// closed.
int sceIoChdir(const char *path);
int sceIoRename(const char *oldname, const char *newname);
}
