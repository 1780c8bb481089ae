// The rules (fat_names.h) walked over the host folder (host_folder.h).
#include "handheld/memory_stick/memory_stick.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace zelvo {

namespace {

using fat::Entry;
using fat::EntryKind;

// The directories entered so far, from the root down; each level holds its open directory.
class Walk {
  public:
    // Holds only a reference to the root, so a walk must end before that HostDirectory does. Every
    // deeper level is opened and kept by the walk itself.
    explicit Walk(const HostDirectory &root) : root_(root) {}

    const HostDirectory &dir() const { return levels_.empty() ? root_ : levels_.back().dir; }
    bool at_root() const { return levels_.empty(); }
    // The directory holding the current one; only when not at the root.
    const HostDirectory &parent() const {
        // One level deep, the parent is the root; deeper, it is the level before the last. With
        // levels PSP then GAME, it is PSP's directory.
        return levels_.size() < 2 ? root_ : levels_[levels_.size() - 2].dir;
    }
    // Only when not at the root: callers check at_root() first, as rename does.
    const std::string &name() const { return levels_.back().name; }

    // The current directory is kept as stored names, so each is looked up and opened afresh
    // beneath its parent. One renamed or removed since makes the walk fail with that lookup's
    // error.
    std::int32_t start(bool from_root, const std::vector<std::string> &cwd) {
        if (from_root)
            return 0;
        for (const std::string &name : cwd)
            if (std::int32_t error = enter(name); error != 0)
                return error;
        return 0;
    }

    // One component: ".." goes up (never above the root), a name goes into that directory.
    std::int32_t step(std::string_view part) {
        if (part == ".")
            return 0;
        if (part == "..") {
            if (levels_.empty())
                return ms_error::kNotFound;
            levels_.pop_back();
            return 0;
        }
        return enter(part);
    }

    // Lists the directory afresh, finds `name` by FAT's rules and opens it by the name as stored,
    // so names() records the stored spelling: asking for "psp" where "PSP" is stored enters and
    // records "PSP". The level is pushed only once opened, so a failure leaves the walk where it
    // was.
    std::int32_t enter(std::string_view name) {
        std::vector<Entry> entries;
        if (std::int32_t error = dir().list(entries); error != 0)
            return error;
        const Entry *entry = nullptr;
        if (std::int32_t error = fat::lookup(entries, name, entry); error != 0)
            return error;
        if (entry->kind != EntryKind::Directory)
            return ms_error::kNotDirectory;
        // The stored name is copied here because `entry` points into `entries`, which goes away at
        // the return.
        Level level{entry->name, HostDirectory()};
        if (std::int32_t error = dir().open_child(level.name, level.dir); error != 0)
            return error;
        levels_.push_back(std::move(level));
        return 0;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Level &level : levels_)
            out.push_back(level.name);
        return out;
    }

    // Whether any level of this walk, the root included, is the directory `which`.
    bool passes_through(const HostDirectory::Identity &which) const {
        // A level whose identity cannot be read simply does not match.
        HostDirectory::Identity level;
        if (root_.identity(level) == 0 && level == which)
            return true;
        for (const Level &each : levels_)
            if (each.dir.identity(level) == 0 && level == which)
                return true;
        return false;
    }

  private:
    struct Level {
        std::string name;
        HostDirectory dir;
    };
    const HostDirectory &root_;
    std::vector<Level> levels_;
};

// Two codes get words; any other is printed as its 32 bits in hex, so -1 reads "error 0xFFFFFFFF",
// eleven characters with the terminator.
std::string describe_error(std::int32_t error) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<std::uint32_t>(error));
    switch (error) {
    case ms_error::kNotFound:
        return "it is no longer there";
    case ms_error::kExists:
        return "that name is taken";
    default:
        return std::string("error ") + code;
    }
}

// The host memory one log entry takes: the record itself, the characters of both names, and for
// each folder component a string object plus its characters.
std::size_t bytes_of(const MemoryStick::Rename &rename) {
    std::size_t bytes = sizeof rename + rename.from_name.size() + rename.to_name.size();
    for (const auto *folder : {&rename.from_folder, &rename.to_folder})
        for (const std::string &name : *folder)
            bytes += sizeof name + name.size();
    return bytes;
}

// Resolved once, links followed: the folder's other readers (the panel, the tree) are given this
// same path, so they look where the device looks.
std::filesystem::path resolve_folder(const std::filesystem::path &root) {
    // canonical needs the folder to exist and follows every link; the error_code overload turns
    // its failure into the runtime_error the constructor promises, naming the path as given.
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(root, error);
    if (error)
        throw std::runtime_error("memory stick folder " + root.string() +
                                 " cannot be opened: " + error.message());
    return path;
}

} // namespace

// root_path_ is declared before root_, so it is resolved before the directory is opened from it.
MemoryStick::MemoryStick(const std::filesystem::path &root)
    : root_path_(resolve_folder(root)), root_(HostDirectory::open_folder(root_path_)) {}

// A fresh walk that changes no state and gives back stored names: "ms0:/psp/game" gives PSP and
// GAME when they are so stored.
std::int32_t MemoryStick::resolve_directory(std::string_view path,
                                            std::vector<std::string> &names) const {
    fat::DevicePath parsed;
    if (std::int32_t error = fat::parse_device_path(path, parsed); error != 0)
        return error;
    Walk walk(root_);
    if (std::int32_t error = walk.start(parsed.from_root, s_.cwd); error != 0)
        return error;
    for (std::string_view part : parsed.parts)
        if (std::int32_t error = walk.step(part); error != 0)
            return error;
    names = walk.names();
    return 0;
}

std::int32_t MemoryStick::rename(std::string_view from, std::string_view to) {
    // The source: the directory holding it and its stored name.
    fat::DevicePath source_path;
    if (std::int32_t error = fat::parse_device_path(from, source_path); error != 0)
        return error;
    Walk source(root_);
    if (std::int32_t error = source.start(source_path.from_root, s_.cwd); error != 0)
        return error;
    std::string source_name;
    const HostDirectory *source_dir = nullptr;
    bool source_is_directory = true;
    const auto &parts = source_path.parts;
    // A path ending in a name leaves that name to be looked up without requiring a directory, so
    // files can move. One ending in ".." (or with no parts) makes the walk's own current directory
    // the source: "A/B/.." enters A and B, climbs back, and moves A out of the root.
    const bool ends_with_name = !parts.empty() && parts.back() != "..";
    for (std::size_t i = 0; i + (ends_with_name ? 1 : 0) < parts.size(); ++i)
        if (std::int32_t error = source.step(parts[i]); error != 0)
            return error;
    if (ends_with_name) {
        std::vector<Entry> entries;
        if (std::int32_t error = source.dir().list(entries); error != 0)
            return error;
        const Entry *entry = nullptr;
        if (std::int32_t error = fat::lookup(entries, parts.back(), entry); error != 0)
            return error;
        source_name = entry->name;
        // Points into the walk's levels or at the root; the source walk takes no further step, so
        // the pointer stays valid until the move.
        source_dir = &source.dir();
        source_is_directory = entry->kind == EntryKind::Directory;
    } else {
        if (source.at_root())
            return ms_error::kInvalid; // the root itself cannot move
        source_name = source.name();
        source_dir = &source.parent();
    }

    // The target: its parent must exist; its last component must be a new name.
    fat::DevicePath target_path;
    if (std::int32_t error = fat::parse_device_path(to, target_path); error != 0)
        return error;
    // The last component must be a new name: "ms0:/" or a trailing ".." is refused.
    if (target_path.parts.empty() || target_path.parts.back() == "..")
        return ms_error::kInvalid;
    Walk target(root_);
    if (std::int32_t error = target.start(target_path.from_root, s_.cwd); error != 0)
        return error;
    for (std::size_t i = 0; i + 1 < target_path.parts.size(); ++i)
        if (std::int32_t error = target.step(target_path.parts[i]); error != 0)
            return error;
    // Kept as given, not looked up, since no entry should answer to it.
    const std::string target_name(target_path.parts.back());

    // Parents are compared by host identity, not by path, since different device paths (other
    // letter case, "..") can reach one directory.
    HostDirectory::Identity source_parent, target_parent, source_entry;
    if (std::int32_t error = source_dir->identity(source_parent); error != 0)
        return error;
    if (std::int32_t error = target.dir().identity(target_parent); error != 0)
        return error;
    if (std::int32_t error = source_dir->child_identity(source_name, source_entry); error != 0)
        return error;
    const bool same_parent = source_parent == target_parent;
    // Only an identical name is a no-op; a change of letter case alone goes on to the host.
    if (same_parent && source_name == target_name)
        return 0; // already so named
    // The target walk holds every level from the root to the target's parent, so a source
    // directory among them would end up inside itself.
    if (source_is_directory && target.passes_through(source_entry))
        return ms_error::kInvalid; // a directory cannot move into itself or below itself

    // Any entry answering to the new name, hidden ones included, other than the source itself.
    std::vector<Entry> entries;
    if (std::int32_t error = target.dir().list(entries); error != 0)
        return error;
    // Any entry equal without regard to case takes the name; the source's own entry in its own
    // directory is skipped, so "a.txt" to "A.TXT" goes ahead.
    for (const Entry &entry : entries)
        if (fat::same_folded(entry.name, target_name) &&
            !(same_parent && entry.name == source_name))
            return ms_error::kExists;

    // move_entry also refuses to replace, so a name taken after the listing still ends in an
    // error, not a replacement.
    if (const std::int32_t error = move_entry(*source_dir, source_name, target.dir(), target_name);
        error != 0)
        return error;
    // Logged only after the host move succeeded; s_.renames counts logged renames, keeping log_
    // the range its declaration states.
    if (logging_) {
        std::vector<std::string> from_folder = source.names();
        if (!ends_with_name)
            from_folder.pop_back(); // the walk went into the source itself
        // Stored names, so undo can reopen both folders without any FAT lookup.
        log_.push_back({std::move(from_folder), source_name, target.names(), target_name});
        log_bytes_ += bytes_of(log_.back());
        ++s_.renames;
    }
    return 0;
}

// Turning logging off drops the log but not s_.renames, so a later restore to an earlier count
// finds those renames unlogged and reports them.
void MemoryStick::log_renames(bool on) {
    logging_ = on;
    if (!on) {
        log_.clear();
        log_bytes_ = 0;
    }
}

std::int32_t MemoryStick::open_stored(const std::vector<std::string> &names, HostDirectory &held,
                                      const HostDirectory *&directory) const {
    // With no names, `directory` stays the root and `held` is untouched.
    directory = &root_;
    for (const std::string &name : names) {
        HostDirectory child;
        if (const std::int32_t error = directory->open_child(name, child); error != 0)
            return error;
        // Below the first level the child was opened from `held` itself; assigning only after that
        // open lets the parent's descriptor go once it is no longer needed.
        held = std::move(child); // the level above is done with
        directory = &held;
    }
    return 0;
}

// Moves the entry back to its old name; since move_entry never replaces, an old name taken
// meanwhile fails, for restore to report.
std::int32_t MemoryStick::undo(const Rename &rename) const {
    HostDirectory from_held, to_held;
    const HostDirectory *from = nullptr, *to = nullptr;
    if (const std::int32_t error = open_stored(rename.from_folder, from_held, from); error != 0)
        return error;
    if (const std::int32_t error = open_stored(rename.to_folder, to_held, to); error != 0)
        return error;
    return move_entry(*to, rename.to_name, *from, rename.from_name);
}

std::vector<std::string> MemoryStick::restore(const State &state) {
    std::vector<std::string> failures;
    const auto device_path = [](const std::vector<std::string> &folder, const std::string &name) {
        std::string path = "ms0:";
        for (const std::string &level : folder)
            path += "/" + level;
        return path + "/" + name;
    };
    // Newest first. With state.renames 3, s_.renames 7 and two renames logged, it undoes those two
    // (7 down to 5) and reports the other two below.
    for (; s_.renames > state.renames && !log_.empty(); --s_.renames) {
        // Taken off the log before undoing, so a failed undo is reported once and not retried.
        const Rename rename = std::move(log_.back());
        log_.pop_back();
        log_bytes_ -= bytes_of(rename);
        if (const std::int32_t error = undo(rename); error != 0)
            failures.push_back(
                device_path(rename.to_folder, rename.to_name) + " could not be moved back to " +
                device_path(rename.from_folder, rename.from_name) + ": " + describe_error(error));
    }
    if (s_.renames > state.renames)
        failures.push_back(std::to_string(s_.renames - state.renames) +
                           " renames from before the log began could not be undone");
    // Everything else, the current directory and the open directories included, is replaced
    // wholesale by the saved state.
    s_ = state;
    return failures;
}

std::int32_t MemoryStick::dopen(std::string_view path) {
    // The limit is checked before any path is walked.
    if (s_.open_dirs.size() >= kMaxOpenDirectories)
        return ms_error::kTooManyOpen;
    std::vector<std::string> names;
    if (std::int32_t error = resolve_directory(path, names); error != 0)
        return error;
    // Identifiers count up and wrap before the sign bit, skipping any still open.
    auto advance = [](std::int32_t uid) { return uid == INT32_MAX ? 1 : uid + 1; };
    // Counting up from 1 and wrapping from INT32_MAX back to 1 never gives 0 or a negative
    // identifier that could be taken for an error code. With at most kMaxOpenDirectories open, a
    // free one is soon found.
    while (s_.open_dirs.count(s_.next_uid) != 0)
        s_.next_uid = advance(s_.next_uid);
    const std::int32_t uid = s_.next_uid;
    s_.next_uid = advance(uid);
    // Only stored names are kept, no host descriptor, so the open set is plain State and goes into
    // snapshots.
    s_.open_dirs.emplace(uid, std::move(names));
    return uid;
}

std::int32_t MemoryStick::dclose(std::int32_t uid) {
    // erase returns how many it removed: 0 means the identifier was not open.
    return s_.open_dirs.erase(uid) == 1 ? 0 : ms_error::kBadDescriptor;
}

std::int32_t MemoryStick::chdir(std::string_view path) {
    std::vector<std::string> names;
    if (std::int32_t error = resolve_directory(path, names); error != 0)
        return error;
    // Replaced only after the whole path resolved, so a failed chdir leaves the current directory
    // as it was.
    s_.cwd = std::move(names);
    return 0;
}

std::string MemoryStick::current_directory() const {
    std::string path = "ms0:";
    for (const std::string &name : s_.cwd)
        path += "/" + name;
    // Only the root keeps a trailing slash: "ms0:/" against "ms0:/PSP/GAME".
    return s_.cwd.empty() ? path + "/" : path;
}

} // namespace zelvo
