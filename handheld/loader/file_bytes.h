// A file's bytes read with a bound: its first bytes and size looked at before it is read whole,
// then read once, never past a limit (a device or a pipe tells no size). The loader reads module
// files and packages so, the command its scripts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

class LoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How many first bytes of a file its kind is told by (an ELF header, a package's).
inline constexpr std::size_t kFileHead = 64;
// Looks at a file's first kFileHead bytes (fewer when it is shorter) and its size, as far as it is
// known before reading (a device or a pipe tells none); throws to refuse it.
using HeadCheck =
    std::function<void(std::span<const std::uint8_t> head, std::optional<std::uint64_t> size)>;
// A whole file's bytes, at most `limit` of them: its head checked first, then read once. A
// LoadError naming `what` and the file when it cannot be read, or is larger than the limit (as its
// size says, or as reading it finds: never more than the limit is read).
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path &path, std::string_view what,
                                          std::uint64_t limit, const HeadCheck &check = {});

// "N bytes, more than any KIND (at most M MB)": what a file too large for its kind is told.
std::string more_than_any(std::uint64_t size, std::string_view kind, std::uint64_t limit);

} // namespace zelvo
