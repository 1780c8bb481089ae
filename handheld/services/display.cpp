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
    if (format < 0 || format > 3 || (!address.null() && (width < 480 || width % 64 != 0)))
        return kernel_error::kIllegalMode;
    if (!address.null() && !system_.memory.mapped(address.address, 4))
        return kernel_error::kIllegalAddress;
    const FramebufferSetting setting{address.address, width, format};
    if (sync == 0) {
        shown_ = setting;
        pending_.reset();
    } else {
        pending_ = setting;
        pending_from_ = system_.next_frame();
    }
    return 0;
}

FramebufferSetting DisplayService::shown() {
    if (pending_ && system_.now >= pending_from_) {
        shown_ = *pending_;
        pending_.reset();
    }
    return shown_;
}

} // namespace zelvo
