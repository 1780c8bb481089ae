// The browser: Emscripten's in-memory file system (kept in the browser's storage between visits).
// Only the machine's thread writes it and nothing there makes links, so a plain open by name stays
// beneath the folder, and a new name found free just before the move is still free at it.
#include "handheld/memory_stick/host_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace zelvo {

std::int32_t HostDirectory::open_child(const std::string &name, HostDirectory &out) const {
    const int fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return error_from_errno(errno);
    out = HostDirectory(UniqueFd(fd));
    return 0;
}

std::int32_t move_entry(const HostDirectory &from, const std::string &from_name,
                        const HostDirectory &to, const std::string &to_name) {
    struct stat st {};
    if (::fstatat(to.fd_.get(), to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return ms_error::kExists;
    if (errno != ENOENT)
        return error_from_errno(errno);
    if (::renameat(from.fd_.get(), from_name.c_str(), to.fd_.get(), to_name.c_str()) != 0)
        return error_from_errno(errno);
    return 0;
}

} // namespace zelvo
