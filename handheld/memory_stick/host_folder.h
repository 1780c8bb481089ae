// The Memory Stick's host side: one directory of the host folder, held open, and the few calls
// the naming rules need of it (list, open a child, tell two directories apart, move an entry).
//
// Two hosts implement the calls that differ:
// - Linux (host_folder_linux.cpp): each child is opened beneath its parent by the kernel's own
//   rule (openat2 with RESOLVE_BENEATH, no symbolic links), and a move never replaces an entry in
//   the one call (renameat2 with RENAME_NOREPLACE), whatever else writes the folder meanwhile;
// - the browser (host_folder_web.cpp): Emscripten's in-memory file system, which only the
//   machine's own thread writes and which holds no links: a child is opened by its plain name,
//   and a move first checks that its new name is free.
#pragma once

#include "handheld/memory_stick/fat_names.h"
#include "handheld/memory_stick/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo {

class HostDirectory {
  public:
    // Which directory (or entry) this is on the host, to tell two paths to one apart.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };

    HostDirectory() = default;
    // The folder at `path`, links leading to it followed; throws std::runtime_error naming it
    // when it cannot be opened as a directory.
    static HostDirectory open_folder(const std::filesystem::path &path);

    // Its entries ("." and ".." left out), read afresh.
    std::int32_t list(std::vector<fat::Entry> &out) const;
    // The directory `name` (one stored name, never "." or "..") in this one, never through a
    // symbolic link.
    std::int32_t open_child(const std::string &name, HostDirectory &out) const;
    std::int32_t identity(Identity &out) const;
    std::int32_t child_identity(const std::string &name, Identity &out) const;

    // Moves `from_name` in `from` to `to_name` in `to`; kExists when that name is taken.
    friend std::int32_t move_entry(const HostDirectory &from, const std::string &from_name,
                                   const HostDirectory &to, const std::string &to_name);

  private:
    explicit HostDirectory(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

std::int32_t move_entry(const HostDirectory &from, const std::string &from_name,
                        const HostDirectory &to, const std::string &to_name);

// A failed host call as the device's error code.
std::int32_t error_from_errno(int error);

} // namespace zelvo
