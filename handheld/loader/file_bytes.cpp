#include "handheld/loader/file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace zelvo {

namespace {

std::string megabytes(std::uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

} // namespace

std::string more_than_any(std::uint64_t size, std::string_view kind, std::uint64_t limit) {
    return std::to_string(size) + " bytes, more than any " + std::string(kind) + " (at most " +
           megabytes(limit) + ")";
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path &path, std::string_view what,
                                          std::uint64_t limit, const HeadCheck &check) {
    // A folder opens as a stream that reads nothing: said as what it is.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status))
        throw LoadError("cannot read " + std::string(what) + path.string() + ": it is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw LoadError("cannot open " + std::string(what) + path.string() + ": " +
                        std::strerror(errno));
    // A regular file says its size; a device or a pipe is read up to the limit and no further.
    std::optional<std::uint64_t> size;
    if (std::filesystem::is_regular_file(status))
        if (const std::uintmax_t bytes = std::filesystem::file_size(path, error); !error)
            size = bytes;
    const auto too_large = [&](std::uint64_t bytes) {
        return LoadError(std::string(what) + path.string() + " is larger than " + megabytes(limit) +
                         (size ? " (" + std::to_string(bytes) + " bytes)" : ""));
    };
    std::vector<std::uint8_t> bytes;
    char block[65536];
    const auto read_block = [&](std::size_t most) {
        in.read(block, static_cast<std::streamsize>(most));
        bytes.insert(bytes.end(), block, block + in.gcount());
        return in.gcount() > 0;
    };
    read_block(kFileHead);
    if (check)
        check(bytes, size);
    if (size && *size > limit)
        throw too_large(*size);
    // In blocks: a byte at a time costs more than the rest of a start-up. One byte past the limit
    // tells a file too large.
    while (in && bytes.size() <= limit &&
           read_block(static_cast<std::size_t>(
               std::min<std::uint64_t>(sizeof block, limit + 1 - bytes.size()))))
        ;
    if (in.bad())
        throw LoadError("cannot read " + std::string(what) + path.string());
    if (bytes.size() > limit)
        throw too_large(bytes.size());
    return bytes;
}

} // namespace zelvo
