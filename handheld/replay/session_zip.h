// A session zip as the page downloads it: `session.keys` (the session as `--record` writes it),
// `DATA.PSP` (the module) and `ms0/` (the Memory Stick as the run found it). Anyone may send one,
// so it is read here with libzip, never unpacked by another tool, and checked whole when opened:
// only those three, no link, no absolute path, no "..", nothing encrypted, the stick held to the
// Memory Stick's rules (stick_rules.h) with its counts and sizes as its headers declare them, and
// each entry read back never past its declared size.
#pragma once

#include "handheld/memory_stick/stick_rules.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct zip;

namespace zelvo {

// A session zip that cannot be used: the message names the zip, its first bad entry and why.
class SessionZipError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A size no session zip reaches: its stick at most kMaxStickBytes, a package, a script, and their
// headers.
inline constexpr std::uint64_t kSessionZipLimit = std::uint64_t{2} << 30;

class SessionZip {
  public:
    // Opens and checks the zip at `file`; throws SessionZipError.
    explicit SessionZip(const std::filesystem::path &file);
    ~SessionZip();
    SessionZip(const SessionZip &) = delete;
    SessionZip &operator=(const SessionZip &) = delete;

    // session.keys, as text (a NUL byte refused).
    std::string script() const;
    // DATA.PSP's bytes.
    std::vector<std::uint8_t> module() const;
    // Writes the stick's folders and files into `dir`, an empty folder; throws SessionZipError
    // when an entry cannot be read or written.
    void unpack_stick(const std::filesystem::path &dir) const;

  private:
    struct Part {
        std::uint64_t index = 0;
        std::uint64_t size = 0;
        std::string name;
    };
    struct ZipDiscard {
        void operator()(zip *archive) const;
    };

    [[noreturn]] void refuse(const std::string &entry, const std::string &why) const;
    // One entry in pieces, each given to `take`: exactly as many bytes as it declares, or a
    // refusal.
    void stream(const Part &part, const std::function<void(const char *, std::size_t)> &take) const;
    std::vector<std::uint8_t> read(const Part &part) const;

    std::string shown_; // the zip's name in messages
    std::unique_ptr<zip, ZipDiscard> zip_;
    Part script_, module_;
    // The stick's entries in the zip's order, paths relative to ms0/, and where each lies in it.
    std::vector<StickEntry> stick_;
    std::vector<std::uint64_t> stick_indices_;
};

} // namespace zelvo
