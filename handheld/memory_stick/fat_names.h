// The Memory Stick's naming rules, as the device's FAT has them, apart from any host: names
// matched without regard to ASCII letter case (an exact spelling winning), the characters FAT's
// long names cannot hold, trailing dots and spaces dropped, and device paths ("ms0:/A/B") split
// into the names they walk. Every host the Memory Stick lives on shares these.
#pragma once

#include "handheld/memory_stick/errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::fat {

inline constexpr std::size_t kMaxNameBytes = 255;  // FAT's 255 characters, the host's 255 bytes
inline constexpr std::size_t kMaxPathBytes = 1024; // FAT sets none; it bounds each call's work

constexpr char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
// Whether two names are one on FAT.
bool same_folded(std::string_view a, std::string_view b);

// One component as FAT stores it, into `out`: trailing dots and spaces dropped ("VD." names
// "VD"). A name that is nothing else, or holds a control character or one of \ : * ? " < > |, is
// kInvalid; one longer than kMaxNameBytes is kNameTooLong. With `why`, a refusal's reason in a few
// words ("holds the character ':'").
std::int32_t stored_name(std::string_view part, std::string_view &out, std::string *why = nullptr);

// A device path split into its components.
struct DevicePath {
    bool from_root = false;              // else from the current directory
    std::vector<std::string_view> parts; // names as FAT stores them, "." skipped, ".." kept
};
// "ms0:/A/B" and "ms0:A" start at the root (the device name matched without regard to case), "/A"
// too, "A" at the current directory; another device is kNoDevice.
std::int32_t parse_device_path(std::string_view path, DevicePath &out);

// What a directory holds, as the device may see it: anything but a directory or a regular file
// (a symbolic link, a device) is Hidden: never looked through, opened or moved, yet its name
// counts as taken for a rename's target.
enum class EntryKind { Directory, File, Hidden };
struct Entry {
    std::string name;
    EntryKind kind;
};

// The visible entry that `name` means, into `found`: the exact spelling wins, else the one entry
// whose name differs only in letter case. None is kNotFound; several such entries are kIo (a FAT
// directory cannot hold both, so the folder cannot be shown faithfully).
std::int32_t lookup(const std::vector<Entry> &entries, std::string_view name, const Entry *&found);

} // namespace zelvo::fat
