/*
 * Checks display mode and framebuffer requests. A new framebuffer takes effect at once when sync
 * is 0; otherwise it waits as pending until the next frame's time, and shown() promotes it the
 * first time it is asked at or after that time.
 */
#include "handheld/services/display.h"

#include "handheld/services/errors.h"

namespace zelvo {

std::int32_t DisplayService::set_mode(std::int32_t mode, std::int32_t width, std::int32_t height) {
    // The one LCD mode: 480 x 272.
    if (mode != 0 || width != 480 || height != 272)
        return kernel_error::kIllegalMode;
    return 0;
}

std::int32_t DisplayService::set_frame_buf(GuestPtr address, std::int32_t width,
                                           std::int32_t format, std::int32_t sync) {
    // A null address passes with any width. Otherwise the width must be at least 480 and a
    // multiple of 64: 512 passes, 480 fails (480 % 64 = 32). Only the first 4 bytes are checked as
    // mapped.
    if (format < 0 || format > 3 || (!address.null() && (width < 480 || width % 64 != 0)))
        return kernel_error::kIllegalMode;
    if (!address.null() && !system_.memory.mapped(address.address, 4))
        return kernel_error::kIllegalAddress;
    const FramebufferSetting setting{address.address, width, format};
    if (sync == 0) {
        s_.shown = setting;
        s_.pending.reset();
    } else {
        s_.pending = setting;
        s_.pending_from = system_.next_frame();
    }
    return 0;
}

FramebufferSetting DisplayService::shown() {
    // A sync-0 call made before this point discards the pending setting.
    if (s_.pending && system_.now >= s_.pending_from) {
        s_.shown = *s_.pending;
        s_.pending.reset();
    }
    return s_.shown;
}

} // namespace zelvo
