// The file manager's negative results, as the Memory Stick returns them.
#pragma once

#include <cstdint>

namespace zelvo {

// Negative 32-bit results of the file manager; the errno-style ones carry the errno in their low
// bits, numbered as the device's C library numbers them (which differs from Linux past 34).
namespace ms_error {
inline constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0x80010002u);      // ENOENT
inline constexpr std::int32_t kIo = static_cast<std::int32_t>(0x80010005u);            // EIO
inline constexpr std::int32_t kBadDescriptor = static_cast<std::int32_t>(0x80010009u); // EBADF
inline constexpr std::int32_t kExists = static_cast<std::int32_t>(0x80010011u);        // EEXIST
inline constexpr std::int32_t kNotDirectory = static_cast<std::int32_t>(0x80010014u);  // ENOTDIR
inline constexpr std::int32_t kInvalid = static_cast<std::int32_t>(0x80010016u);       // EINVAL
inline constexpr std::int32_t kTooManyOpen = static_cast<std::int32_t>(0x80010018u);   // EMFILE
inline constexpr std::int32_t kNameTooLong = static_cast<std::int32_t>(0x8001005Bu); // ENAMETOOLONG
inline constexpr std::int32_t kNoDevice = static_cast<std::int32_t>(0x80020322u);    // other device
// Any other host errno, as the device reports errno-style failures.
constexpr std::int32_t from_errno(int error) {
    return static_cast<std::int32_t>(0x80010000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}
} // namespace ms_error

} // namespace zelvo
