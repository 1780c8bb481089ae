// The virtual handheld's Memory Stick: the device `ms0:` kept as a folder on the host.
//
// Names are matched as the device's FAT matches them: without regard to ASCII letter case, an exact
// match winning. No path ever leaves the folder: `..` stops at its root, symbolic links are never
// followed, and every level is opened beneath the folder's own directory descriptor.
//
// Device paths: "ms0:/A/B" and "ms0:A" both start at the device root (the device name is matched
// without regard to case); a path without a device name is taken from the current directory, or
// from the device root when it starts with '/'. Empty components and "." are skipped; ".." goes up
// one level of what has been found so far, so the levels before it must exist.
//
// Failures are the device's negative error codes (the constants below). Where the device's own
// file system could not fail, the choices are:
// - ".." at the device root: not found (the root has no parent);
// - two entries whose names differ only in letter case and neither spelled exactly as asked:
//   `kErrorIo` (a FAT directory cannot hold both, so the folder cannot be shown faithfully);
// - symbolic links and anything but regular files and directories are invisible: never looked
//   through, opened or moved (not found), yet their names still count as taken for a rename target.
#pragma once

#include "handheld/memory_stick/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// Negative 32-bit results of the file manager; the errno-style ones carry the errno in their low
// bits.
namespace ms_error {
inline constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0x80010002u);      // ENOENT
inline constexpr std::int32_t kIo = static_cast<std::int32_t>(0x80010005u);            // EIO
inline constexpr std::int32_t kBadDescriptor = static_cast<std::int32_t>(0x80010009u); // EBADF
inline constexpr std::int32_t kExists = static_cast<std::int32_t>(0x80010011u);        // EEXIST
inline constexpr std::int32_t kNotDirectory = static_cast<std::int32_t>(0x80010014u);  // ENOTDIR
inline constexpr std::int32_t kInvalid = static_cast<std::int32_t>(0x80010016u);       // EINVAL
inline constexpr std::int32_t kNoDevice = static_cast<std::int32_t>(0x80020322u); // other device
// Any other host errno, as the device reports errno-style failures.
constexpr std::int32_t from_errno(int error) {
    return static_cast<std::int32_t>(0x80010000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}
} // namespace ms_error

class MemoryStick {
  public:
    // `root` is the host folder shown as ms0:. Throws std::runtime_error when it cannot be opened
    // as a directory.
    explicit MemoryStick(std::filesystem::path root);

    // Moves the entry at `from` to `to` on the same device. Never replaces an existing entry.
    // Returns 0 or a negative error code.
    std::int32_t rename(std::string_view from, std::string_view to);
    // Opens the directory at `path`: its identifier (>= 0) or a negative error code.
    std::int32_t dopen(std::string_view path);
    // Closes a directory opened by dopen: 0, or kBadDescriptor for an identifier not open.
    std::int32_t dclose(std::int32_t uid);
    // Makes the directory at `path` the current one: 0 or a negative error code.
    std::int32_t chdir(std::string_view path);

    // The current directory as a device path with the names as stored ("ms0:/PSP/GAME").
    std::string current_directory() const;
    // How many directories are open.
    std::size_t open_directories() const { return open_dirs_.size(); }

  private:
    struct Found; // a resolved directory: its descriptor and the stored names leading to it

    std::int32_t resolve_directory(std::string_view path, Found &out) const;

    std::filesystem::path root_path_;
    UniqueFd root_;
    std::vector<std::string> cwd_; // stored names from the root
    std::map<std::int32_t, UniqueFd> open_dirs_;
    std::int32_t next_uid_ = 1;
};

} // namespace zelvo
