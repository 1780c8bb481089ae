// What a Memory Stick can hold, judged from a list of its entries before any is written: a stick
// that someone sent (a session's, an upload's) is checked whole against these rules, natively
// and in the page, and refused at its first bad entry, leaving whatever was there as it was.
//
// The rules are the device's FAT names (fat_names.h) and a few bounds:
// - each name as FAT can hold it: no control character, none of \ : * ? " < > |, at most
//   kMaxNameBytes bytes, and not ending in a dot or a space (FAT drops those, so "VD." would be
//   another "VD");
// - paths relative and '/'-separated, with no empty, "." or ".." component, and at most
//   kMaxStickPathBytes bytes, so that "ms0:/" and the path fit the device's kMaxPathBytes;
// - no two entries one name without regard to letter case ("PSP/PHOTO" beside "psp/photo"), and no
//   file where another entry needs a folder (a file "ISO" and "ISO/a.txt", in either order); a
//   folder may be named again, or be implied by the entries beneath it;
// - at most kMaxStickEntries entries (folders implied included) and kMaxStickBytes of files in all.
#pragma once

#include "handheld/memory_stick/fat_names.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelvo {

inline constexpr std::size_t kMaxStickPathBytes = fat::kMaxPathBytes - 5; // after "ms0:/"
inline constexpr std::size_t kMaxStickEntries = 65'536;
inline constexpr std::uint64_t kMaxStickBytes = std::uint64_t{1} << 30;

struct StickEntry {
    std::string path; // relative, '/'-separated; a folder's may end in '/'
    bool folder = false;
    std::uint64_t size = 0; // a file's bytes
};

struct StickRefusal {
    std::string path;   // the first bad entry, as given
    std::string reason; // why, in one line of plain words; names in it are quoted as given
};

// The first entry the device's Memory Stick cannot hold as given (alone or beside the earlier
// ones), none when it can hold them all.
std::optional<StickRefusal> check_stick(std::span<const StickEntry> entries);

} // namespace zelvo
