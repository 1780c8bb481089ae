// test_rename_storm: renames ms0:/ISO to ms0:/ISO.storm and back, one rename every millisecond, as
// many times as its first argument says (none: for ever), then leaves: a module that changes the
// Memory Stick faster than anything can keep each change.
#include "platform/iofilemgr.h"
#include "platform/loadexec.h"
#include "platform/module_info.h"
#include "platform/threadman.h"

ZELVO_MODULE_INFO("ZelvoTestRenameStorm", 0x0000, 1, 0);

namespace {

// The first argument as a count; 0 when there is none.
int renames_asked(int argc, char *argv[]) {
    int n = 0;
    for (const char *p = argc > 1 ? argv[1] : ""; *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + (*p - '0');
    return n;
}

} // namespace

int main(int argc, char *argv[]) {
    const int asked = renames_asked(argc, argv);
    const char *names[2] = {"ms0:/ISO", "ms0:/ISO.storm"};
    for (int i = 0; asked == 0 || i < asked; ++i) {
        sceIoRename(names[i & 1], names[(i + 1) & 1]);
        sceKernelDelayThread(1000);
    }
    sceKernelExitGame();
}
