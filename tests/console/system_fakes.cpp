/*
 * Stands in for the display and graphics-engine system calls on the host. Each display call is
 * stored as formatted text in one process-wide SystemFakes, and each query for the graphics memory
 * address is counted; reset clears both between tests.
 */
#include "tests/console/system_fakes.h"

#include "platform/display.h"
#include "platform/ge.h"

#include <cstdio>

namespace console_test {

SystemFakes &SystemFakes::instance() {
    static SystemFakes fakes;
    return fakes;
}

void SystemFakes::reset() {
    display_calls_.clear();
    edram_queries_ = 0;
}

} // namespace console_test

extern "C" {

int sceDisplaySetMode(int mode, int width, int height) {
    char call[64];
    std::snprintf(call, sizeof call, "sceDisplaySetMode(%d, %d, %d)", mode, width, height);
    console_test::SystemFakes::instance().record_display_call(call);
    return 0;
}

int sceDisplaySetFrameBuf(void *topaddr, int bufferwidth, int pixelformat, int sync) {
    char call[96];
    // The %#jx flag prints a nonzero address with a 0x prefix, while a null address prints as
    // plain 0.
    std::snprintf(call, sizeof call, "sceDisplaySetFrameBuf(%#jx, %d, %d, %d)",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(topaddr)),
                  bufferwidth, pixelformat, sync);
    console_test::SystemFakes::instance().record_display_call(call);
    return 0;
}

void *sceGeEdramGetAddr(void) {
    console_test::SystemFakes::instance().count_edram_query();
    // The cached-view address is returned, not the uncached 0x44000000 where the test maps the
    // framebuffer.
    return reinterpret_cast<void *>(console_test::graphics_memory);
}

} // extern "C"
