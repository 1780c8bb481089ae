// What every POSIX host does alike: open the folder, list a directory, tell entries apart.
#include "handheld/memory_stick/host_folder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace zelvo {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

fat::EntryKind kind_of(int dirfd, const dirent &entry) {
    switch (entry.d_type) {
    case DT_DIR:
        return fat::EntryKind::Directory;
    case DT_REG:
        return fat::EntryKind::File;
    case DT_UNKNOWN:
        break;
    default:
        return fat::EntryKind::Hidden;
    }
    struct stat st {};
    if (::fstatat(dirfd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fat::EntryKind::Hidden;
    if (S_ISDIR(st.st_mode))
        return fat::EntryKind::Directory;
    return S_ISREG(st.st_mode) ? fat::EntryKind::File : fat::EntryKind::Hidden;
}

HostDirectory::Identity identity_of(const struct stat &st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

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

HostDirectory HostDirectory::open_folder(const std::filesystem::path &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("memory stick folder " + path.string() +
                                 " cannot be opened: " + std::strerror(errno));
    return HostDirectory(UniqueFd(fd));
}

// Read through a fresh open of the directory, so that no directory position is shared with other
// readers.
std::int32_t HostDirectory::list(std::vector<fat::Entry> &out) const {
    const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return error_from_errno(errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error_from_errno(error);
    }
    out.clear();
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            out.push_back({std::string(name), kind_of(fd_.get(), *entry)});
        errno = 0;
    }
    return errno != 0 ? error_from_errno(errno) : 0;
}

std::int32_t HostDirectory::identity(Identity &out) const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return error_from_errno(errno);
    out = identity_of(st);
    return 0;
}

std::int32_t HostDirectory::child_identity(const std::string &name, Identity &out) const {
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return error_from_errno(errno);
    out = identity_of(st);
    return 0;
}

} // namespace zelvo
