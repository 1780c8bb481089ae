// The virtual handheld's Memory Stick: the device `ms0:` kept as a folder on the host.
//
// Names are matched as the device's FAT matches them: without regard to ASCII letter case, an exact
// match winning. No path ever leaves the folder: `..` stops at its root, symbolic links are never
// followed, and every level is opened beneath the folder's own directory descriptor. Only the
// folder itself may be reached through links, resolved once when the Memory Stick is made.
//
// Device paths: "ms0:/A/B" and "ms0:A" both start at the device root (the device name is matched
// without regard to case); a path without a device name is taken from the current directory, or
// from the device root when it starts with '/'. Empty components and "." are skipped; ".." goes up
// one level of what has been found so far, so the levels before it must exist.
//
// Failures are the device's negative error codes (errors.h). Where the device's own
// file system could not fail, the choices are:
// - ".." at the device root: not found (the root has no parent);
// - two entries whose names differ only in letter case and neither spelled exactly as asked:
//   `kErrorIo` (a FAT directory cannot hold both, so the folder cannot be shown faithfully);
// - symbolic links and anything but regular files and directories are invisible: never looked
//   through, opened or moved (not found), yet their names still count as taken for a rename target;
// - at most kMaxOpenDirectories directories are open at once, as a device's file manager has a
//   small fixed table of descriptors: one more dopen fails with kTooManyOpen (EMFILE). An open
//   directory holds no host descriptor, only its stored path: no call reads directories yet;
// - names are FAT's long names: a component holding a control character or one of \ : * ? " < > |
//   is refused with kInvalid, wherever it stands in the path; trailing dots and spaces are dropped,
//   as FAT drops them ("ms0:/VD." is "ms0:/VD", for a rename's new name too), and a component of
//   nothing else is kInvalid; a name longer than kMaxNameBytes bytes (FAT's 255 characters, the
//   host's 255 bytes), or a path longer than kMaxPathBytes, is kNameTooLong.
#pragma once

#include "handheld/memory_stick/errors.h"
#include "handheld/memory_stick/fat_names.h"
#include "handheld/memory_stick/host_folder.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zelvo {

class MemoryStick {
  public:
    static constexpr std::size_t kMaxOpenDirectories = 64;
    static constexpr std::size_t kMaxNameBytes = fat::kMaxNameBytes;
    static constexpr std::size_t kMaxPathBytes = fat::kMaxPathBytes;

    // `root` is the host folder shown as ms0:, symbolic links leading to it followed. Throws
    // std::runtime_error when it cannot be opened as a directory.
    explicit MemoryStick(const std::filesystem::path &root);

    // The folder as resolved when the Memory Stick was made: what every view of ms0: reads.
    const std::filesystem::path &root() const { return root_path_; }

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
    std::size_t open_directories() const { return s_.open_dirs.size(); }

    // Everything it holds of a run: what a snapshot of the machine saves and puts back. The host
    // folder is not in it: going back, the renames logged since are undone there (restore()).
    struct State {
        std::vector<std::string> cwd;                               // stored names from the root
        std::map<std::int32_t, std::vector<std::string>> open_dirs; // identifier -> stored names
        std::int32_t next_uid = 1;
        std::uint64_t renames = 0; // renames logged up to here
        auto fields() const { return std::tie(cwd, open_dirs, next_uid, renames); }
    };
    // A rename it made, by stored names: what undoing it moves back, and where to.
    struct Rename {
        std::vector<std::string> from_folder;
        std::string from_name;
        std::vector<std::string> to_folder;
        std::string to_name;
    };

    // From now on (or no longer: the log is dropped) logs the renames it makes, for restore().
    void log_renames(bool on);
    const State &state() const { return s_; }
    // Puts `state` back, and the host folder as it was then: the renames logged since are undone,
    // the newest first. Nothing else on the host changes. What could not be undone (the folder
    // changed meanwhile by something else), a line each; the rest is undone all the same.
    std::vector<std::string> restore(const State &state);
    // The renames logged, the oldest first, and the host memory they take.
    const std::vector<Rename> &rename_log() const { return log_; }
    std::size_t rename_log_bytes() const { return log_bytes_; }

  private:
    // The stored names leading from the root to the directory at `path`.
    std::int32_t resolve_directory(std::string_view path, std::vector<std::string> &names) const;
    // Points `directory` at the one reached from the root by stored names, as they are (no
    // lookup by FAT's rules: they are the host's own); `held` keeps it open.
    std::int32_t open_stored(const std::vector<std::string> &names, HostDirectory &held,
                             const HostDirectory *&directory) const;
    // Moves a logged rename's entry back to its old name.
    std::int32_t undo(const Rename &rename) const;

    std::filesystem::path root_path_;
    HostDirectory root_;
    State s_;
    bool logging_ = false;
    std::vector<Rename> log_; // renames [s_.renames - log_.size(), s_.renames)
    std::size_t log_bytes_ = 0;
};

} // namespace zelvo
