/*
 * Checks each guest path string the service table marshalled before handing it to the Memory
 * Stick. A null or unreadable path returns kIllegalAddress, and every other result comes back from
 * the stick unchanged.
 */
#include "handheld/services/iofilemgr.h"

#include "handheld/services/errors.h"

namespace zelvo {

std::int32_t IoFileMgrService::dopen(GuestString path) {
    return path.text ? stick_.dopen(*path.text) : kernel_error::kIllegalAddress;
}

std::int32_t IoFileMgrService::dclose(std::int32_t uid) {
    return stick_.dclose(uid);
}

std::int32_t IoFileMgrService::chdir(GuestString path) {
    return path.text ? stick_.chdir(*path.text) : kernel_error::kIllegalAddress;
}

std::int32_t IoFileMgrService::rename(GuestString from, GuestString to) {
    // If either path is missing, the rename fails before the stick is touched.
    if (!from.text || !to.text)
        return kernel_error::kIllegalAddress;
    return stick_.rename(*from.text, *to.text);
}

} // namespace zelvo
