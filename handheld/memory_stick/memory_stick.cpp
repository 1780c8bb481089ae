#include "handheld/memory_stick/memory_stick.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace zelvo {

namespace {

constexpr char fold_char(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_char(a[i]) != fold_char(b[i]))
            return false;
    return true;
}

std::int32_t error_from_errno(int error) {
    switch (error) {
    case ENOENT:
    case ELOOP: // a symbolic link where a directory was found a moment ago: links are invisible
    case EXDEV: // a level that would lead out of the folder
        return ms_error::kNotFound;
    case EEXIST:
    case ENOTEMPTY:
        return ms_error::kExists;
    case ENOTDIR:
        return ms_error::kNotDirectory;
    case EINVAL:
        return ms_error::kInvalid;
    case ENAMETOOLONG: // numbered otherwise on the device
        return ms_error::kNameTooLong;
    default:
        return ms_error::from_errno(error);
    }
}

enum class Kind { Directory, File, Hidden };

struct Entry {
    std::string name;
    Kind kind;
};

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

Kind kind_of(int dirfd, const dirent &entry) {
    switch (entry.d_type) {
    case DT_DIR:
        return Kind::Directory;
    case DT_REG:
        return Kind::File;
    case DT_UNKNOWN:
        break;
    default:
        return Kind::Hidden;
    }
    struct stat st {};
    if (::fstatat(dirfd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::Hidden;
    if (S_ISDIR(st.st_mode))
        return Kind::Directory;
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Hidden;
}

// The entries of the directory open as `dirfd`, read through a fresh open of it so that no
// directory position is shared with other readers.
std::int32_t list_entries(int dirfd, std::vector<Entry> &out) {
    int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return error_from_errno(errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        int error = errno;
        ::close(fd);
        return error_from_errno(error);
    }
    out.clear();
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            out.push_back({std::string(name), kind_of(dirfd, *entry)});
        errno = 0;
    }
    return errno != 0 ? error_from_errno(errno) : 0;
}

// The visible entry that `name` means: the exact spelling wins, else the one entry whose name
// differs only in letter case; several such entries are ambiguous.
std::int32_t lookup(const std::vector<Entry> &entries, std::string_view name, const Entry *&found) {
    found = nullptr;
    int folded_matches = 0;
    for (const Entry &entry : entries) {
        if (entry.kind == Kind::Hidden)
            continue;
        if (entry.name == name) {
            found = &entry;
            return 0;
        }
        if (same_folded(entry.name, name)) {
            ++folded_matches;
            found = &entry;
        }
    }
    if (folded_matches == 1)
        return 0;
    found = nullptr;
    return folded_matches == 0 ? ms_error::kNotFound : ms_error::kIo;
}

// Opens the directory `name` (one stored name, never "." or "..") beneath `dirfd`, refusing
// symbolic links at every step.
std::int32_t open_beneath(int dirfd, const std::string &name, UniqueFd &out) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) // kernels before 5.6: one plain name with O_NOFOLLOW is as safe
        fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return error_from_errno(errno);
    out = UniqueFd(static_cast<int>(fd));
    return 0;
}

bool same_inode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What FAT's long names cannot hold, besides the separator '/' and control characters.
constexpr std::string_view kFatForbidden = "\\:*?\"<>|";

// One component as FAT stores it. Trailing dots and spaces are dropped, as FAT does ("VD." names
// "VD"); a name that is nothing else, or holds a character FAT forbids, is invalid.
std::int32_t fat_name(std::string_view part, std::string_view &out) {
    for (const char c : part)
        if (static_cast<unsigned char>(c) < 0x20 || kFatForbidden.find(c) != std::string_view::npos)
            return ms_error::kInvalid;
    const std::size_t last = part.find_last_not_of(". ");
    if (last == std::string_view::npos)
        return ms_error::kInvalid;
    out = part.substr(0, last + 1);
    return out.size() > MemoryStick::kMaxNameBytes ? ms_error::kNameTooLong : 0;
}

// A device path split into its components.
struct DevicePath {
    bool from_root = false;
    std::vector<std::string_view> parts; // names as FAT stores them, "." skipped, ".." kept
};

std::int32_t parse(std::string_view path, DevicePath &out) {
    if (path.empty())
        return ms_error::kNotFound;
    if (path.find('\0') != std::string_view::npos)
        return ms_error::kInvalid;
    if (path.size() > MemoryStick::kMaxPathBytes)
        return ms_error::kNameTooLong;
    out = {};
    std::string_view rest = path;
    if (auto colon = path.find(':'); colon != std::string_view::npos) {
        if (!same_folded(path.substr(0, colon), "ms0"))
            return ms_error::kNoDevice;
        rest = path.substr(colon + 1);
        out.from_root = true; // "ms0:A" names A at the root, as "ms0:/A" does
    } else {
        out.from_root = path.front() == '/';
    }
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part != "..")
            if (std::int32_t error = fat_name(part, part); error != 0)
                return error;
        out.parts.push_back(part);
    }
    return 0;
}

// The directories entered so far, from the root down; each level holds its open descriptor.
class Walk {
  public:
    explicit Walk(int root) : root_(root) {}

    int dir() const { return levels_.empty() ? root_ : levels_.back().fd.get(); }
    bool at_root() const { return levels_.empty(); }
    // The directory holding the current one; only when not at the root.
    int parent() const { return levels_.size() < 2 ? root_ : levels_[levels_.size() - 2].fd.get(); }
    const std::string &name() const { return levels_.back().name; }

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

    std::int32_t enter(std::string_view name) {
        std::vector<Entry> entries;
        if (std::int32_t error = list_entries(dir(), entries); error != 0)
            return error;
        const Entry *entry = nullptr;
        if (std::int32_t error = lookup(entries, name, entry); error != 0)
            return error;
        if (entry->kind != Kind::Directory)
            return ms_error::kNotDirectory;
        Level level{entry->name, UniqueFd()};
        if (std::int32_t error = open_beneath(dir(), level.name, level.fd); error != 0)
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

    // Whether any level of this walk, the root included, is the directory `st`.
    bool passes_through(const struct stat &st) const {
        struct stat level {};
        if (::fstat(root_, &level) == 0 && same_inode(level, st))
            return true;
        for (const Level &each : levels_)
            if (::fstat(each.fd.get(), &level) == 0 && same_inode(level, st))
                return true;
        return false;
    }

  private:
    struct Level {
        std::string name;
        UniqueFd fd;
    };
    int root_;
    std::vector<Level> levels_;
};

} // namespace

MemoryStick::MemoryStick(const std::filesystem::path &root) {
    // Resolved once, links followed: the folder's other readers (the panel, the tree) are given
    // this same path, so they look where the device looks.
    std::error_code error;
    root_path_ = std::filesystem::canonical(root, error);
    if (error)
        throw std::runtime_error("memory stick folder " + root.string() +
                                 " cannot be opened: " + error.message());
    int fd = ::open(root_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("memory stick folder " + root.string() +
                                 " cannot be opened: " + std::strerror(errno));
    root_ = UniqueFd(fd);
}

std::int32_t MemoryStick::resolve_directory(std::string_view path,
                                            std::vector<std::string> &names) const {
    DevicePath parsed;
    if (std::int32_t error = parse(path, parsed); error != 0)
        return error;
    Walk walk(root_.get());
    if (std::int32_t error = walk.start(parsed.from_root, cwd_); error != 0)
        return error;
    for (std::string_view part : parsed.parts)
        if (std::int32_t error = walk.step(part); error != 0)
            return error;
    names = walk.names();
    return 0;
}

std::int32_t MemoryStick::rename(std::string_view from, std::string_view to) {
    // The source: the directory holding it and its stored name.
    DevicePath source_path;
    if (std::int32_t error = parse(from, source_path); error != 0)
        return error;
    Walk source(root_.get());
    if (std::int32_t error = source.start(source_path.from_root, cwd_); error != 0)
        return error;
    std::string source_name;
    int source_dir = -1;
    bool source_is_directory = true;
    const auto &parts = source_path.parts;
    const bool ends_with_name = !parts.empty() && parts.back() != "..";
    for (std::size_t i = 0; i + (ends_with_name ? 1 : 0) < parts.size(); ++i)
        if (std::int32_t error = source.step(parts[i]); error != 0)
            return error;
    if (ends_with_name) {
        std::vector<Entry> entries;
        if (std::int32_t error = list_entries(source.dir(), entries); error != 0)
            return error;
        const Entry *entry = nullptr;
        if (std::int32_t error = lookup(entries, parts.back(), entry); error != 0)
            return error;
        source_name = entry->name;
        source_dir = source.dir();
        source_is_directory = entry->kind == Kind::Directory;
    } else {
        if (source.at_root())
            return ms_error::kInvalid; // the root itself cannot move
        source_name = source.name();
        source_dir = source.parent();
    }

    // The target: its parent must exist; its last component must be a new name.
    DevicePath target_path;
    if (std::int32_t error = parse(to, target_path); error != 0)
        return error;
    if (target_path.parts.empty() || target_path.parts.back() == "..")
        return ms_error::kInvalid;
    Walk target(root_.get());
    if (std::int32_t error = target.start(target_path.from_root, cwd_); error != 0)
        return error;
    for (std::size_t i = 0; i + 1 < target_path.parts.size(); ++i)
        if (std::int32_t error = target.step(target_path.parts[i]); error != 0)
            return error;
    const std::string target_name(target_path.parts.back());

    struct stat source_parent {};
    struct stat target_parent {};
    struct stat source_entry {};
    if (::fstat(source_dir, &source_parent) != 0 || ::fstat(target.dir(), &target_parent) != 0 ||
        ::fstatat(source_dir, source_name.c_str(), &source_entry, AT_SYMLINK_NOFOLLOW) != 0)
        return error_from_errno(errno);
    const bool same_parent = same_inode(source_parent, target_parent);
    if (same_parent && source_name == target_name)
        return 0; // already so named
    if (source_is_directory && target.passes_through(source_entry))
        return ms_error::kInvalid; // a directory cannot move into itself or below itself

    // Any entry answering to the new name, hidden ones included, other than the source itself.
    std::vector<Entry> entries;
    if (std::int32_t error = list_entries(target.dir(), entries); error != 0)
        return error;
    for (const Entry &entry : entries)
        if (same_folded(entry.name, target_name) && !(same_parent && entry.name == source_name))
            return ms_error::kExists;

    if (::renameat2(source_dir, source_name.c_str(), target.dir(), target_name.c_str(),
                    RENAME_NOREPLACE) != 0)
        return error_from_errno(errno);
    return 0;
}

std::int32_t MemoryStick::dopen(std::string_view path) {
    if (open_dirs_.size() >= kMaxOpenDirectories)
        return ms_error::kTooManyOpen;
    std::vector<std::string> names;
    if (std::int32_t error = resolve_directory(path, names); error != 0)
        return error;
    // Identifiers count up and wrap before the sign bit, skipping any still open.
    auto advance = [](std::int32_t uid) { return uid == INT32_MAX ? 1 : uid + 1; };
    while (open_dirs_.count(next_uid_) != 0)
        next_uid_ = advance(next_uid_);
    const std::int32_t uid = next_uid_;
    next_uid_ = advance(uid);
    open_dirs_.emplace(uid, std::move(names));
    return uid;
}

std::int32_t MemoryStick::dclose(std::int32_t uid) {
    return open_dirs_.erase(uid) == 1 ? 0 : ms_error::kBadDescriptor;
}

std::int32_t MemoryStick::chdir(std::string_view path) {
    std::vector<std::string> names;
    if (std::int32_t error = resolve_directory(path, names); error != 0)
        return error;
    cwd_ = std::move(names);
    return 0;
}

std::string MemoryStick::current_directory() const {
    std::string path = "ms0:";
    for (const std::string &name : cwd_)
        path += "/" + name;
    return cwd_.empty() ? path + "/" : path;
}

} // namespace zelvo
