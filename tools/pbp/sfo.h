// PARAM.SFO: the key/value table the launcher reads to list a package (title, category, ...).
//
// Layout, all numbers little-endian: a 20-byte header (00 'P' 'S' 'F', version 0x00000101, the
// key table's offset, the data table's offset, the entry count), one 16-byte index entry per key
// (key offset u16, format u16, used length u32, maximum length u32, data offset u32), the keys
// zero-terminated in ascending order and padded to 4 bytes, then the values, each padded to its
// maximum length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvo::pbp {

inline constexpr std::size_t sfo_header_size = 20;
inline constexpr std::size_t sfo_index_entry_size = 16;
inline constexpr std::uint32_t sfo_version = 0x00000101;
inline constexpr std::uint16_t sfo_format_string = 0x0204;  // zero-terminated UTF-8
inline constexpr std::uint16_t sfo_format_integer = 0x0404; // 32-bit unsigned

using SfoValue = std::variant<std::string, std::uint32_t>;

struct SfoEntry {
    std::string key;
    SfoValue value;
    std::uint32_t max_length; // bytes reserved in the data table; 4 for an integer

    bool operator==(const SfoEntry &) const = default;
};

// A valid PARAM.SFO: keys unique and in ascending byte order, every value within its maximum.
class ParamSfo {
  public:
    // Sorts the entries by key; throws FormatError on a duplicate or empty key, a key or string
    // holding a zero byte, a string too long for its maximum or an integer not given 4 bytes.
    explicit ParamSfo(std::vector<SfoEntry> entries);

    // Reads a PARAM.SFO; throws FormatError naming what is wrong.
    static ParamSfo parse(std::span<const std::uint8_t> bytes);

    std::vector<std::uint8_t> serialize() const;

    const std::vector<SfoEntry> &entries() const { return entries_; }
    const SfoEntry *find(std::string_view key) const;
    std::optional<std::string> string_value(std::string_view key) const;
    std::optional<std::uint32_t> integer_value(std::string_view key) const;

  private:
    std::vector<SfoEntry> entries_;
};

// A value as `pbp --list` shows it: a string in double quotes, an integer in decimal and hex;
// control characters escaped.
std::string to_text(const SfoValue &value);

// An entry as `pbp --list` and `handheld inspect` show it: the key (escaped) padded to 15
// characters, " = ", the value.
std::string to_text(const SfoEntry &entry);

} // namespace zelvo::pbp
