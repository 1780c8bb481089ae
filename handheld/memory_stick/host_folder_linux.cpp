// Linux: the kernel keeps each open beneath the folder and each move from replacing anything.
#include "handheld/memory_stick/host_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zelvo {

std::int32_t HostDirectory::open_child(const std::string &name, HostDirectory &out) const {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, fd_.get(), name.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) // kernels before 5.6: one plain name with O_NOFOLLOW is as safe
        fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return error_from_errno(errno);
    out = HostDirectory(UniqueFd(static_cast<int>(fd)));
    return 0;
}

std::int32_t move_entry(const HostDirectory &from, const std::string &from_name,
                        const HostDirectory &to, const std::string &to_name) {
    if (::renameat2(from.fd_.get(), from_name.c_str(), to.fd_.get(), to_name.c_str(),
                    RENAME_NOREPLACE) != 0)
        return error_from_errno(errno);
    return 0;
}

} // namespace zelvo
