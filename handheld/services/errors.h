// The negative results of the system functions the handheld implements. The file manager's come
// from the Memory Stick; these are the kernel's own.
#pragma once

#include <cstdint>

namespace zelvo::kernel_error {

constexpr std::int32_t code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

inline constexpr std::int32_t kError = code(0x80020001);            // unspecified failure
inline constexpr std::int32_t kIllegalArgument = code(0x800200D2);  // a bad size or count
inline constexpr std::int32_t kIllegalAddress = code(0x800200D3);   // a bad guest address
inline constexpr std::int32_t kIllegalPartition = code(0x800200D6); // not the user partition
inline constexpr std::int32_t kIllegalBlockType = code(0x800200D8); // allocation type
inline constexpr std::int32_t kNoMemory = code(0x800200D9);         // no free block fits
inline constexpr std::int32_t kUnknownUid = code(0x800200CB);       // no such memory block
inline constexpr std::int32_t kIllegalEntry = code(0x8002019A);     // thread entry null
inline constexpr std::int32_t kIllegalPriority = code(0x8002019D);  // thread priority
inline constexpr std::int32_t kIllegalStackSize = code(0x800201A1); // thread stack too small
inline constexpr std::int32_t kUnknownThread = code(0x80020198);    // no such thread
inline constexpr std::int32_t kThreadNotDormant = code(0x800201A4); // started twice
inline constexpr std::int32_t kIllegalMode = code(0x80000107);      // display mode or format

// What --fail returns when no code is given.
inline constexpr std::int32_t kDefaultFailure = kError;

} // namespace zelvo::kernel_error
