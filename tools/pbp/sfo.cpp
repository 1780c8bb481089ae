#include "tools/pbp/sfo.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "tools/pbp/bytes.h"
#include "tools/pbp/format_error.h"

namespace zelvo::pbp {

namespace {

using bytes::hex;
using bytes::u16_at;
using bytes::u32_at;

constexpr std::array<std::uint8_t, 4> sfo_magic = {0x00, 'P', 'S', 'F'};

[[noreturn]] void fail(const std::string &message) {
    throw FormatError("PARAM.SFO: " + message);
}

// Keys and values may come from any file: control bytes are shown escaped, never sent raw.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void check_entry(const SfoEntry &entry) {
    if (entry.key.empty())
        fail("empty key");
    if (entry.key.find('\0') != std::string::npos)
        fail("key " + quoted(entry.key) + " holds a zero byte");
    if (const auto *text = std::get_if<std::string>(&entry.value)) {
        if (text->find('\0') != std::string::npos)
            fail("key " + quoted(entry.key) + ": string value holds a zero byte");
        if (text->size() + 1 > entry.max_length)
            fail("key " + quoted(entry.key) + ": string of " + std::to_string(text->size()) +
                 " bytes and its terminator exceed the maximum length " +
                 std::to_string(entry.max_length));
    } else if (entry.max_length != 4) {
        fail("key " + quoted(entry.key) + ": an integer takes 4 bytes, not " +
             std::to_string(entry.max_length));
    }
}

// One index entry, checked against the tables it points into.
SfoEntry parse_entry(std::span<const std::uint8_t> bytes, std::size_t index,
                     std::uint32_t key_table, std::uint32_t data_table) {
    const std::size_t at = sfo_header_size + index * sfo_index_entry_size;
    const std::uint16_t key_offset = u16_at(bytes, at);
    const std::uint16_t format = u16_at(bytes, at + 2);
    const std::uint32_t used = u32_at(bytes, at + 4);
    const std::uint32_t max = u32_at(bytes, at + 8);
    const std::uint32_t data_offset = u32_at(bytes, at + 12);
    const std::string where = "entry " + std::to_string(index);

    const std::uint64_t key_start = std::uint64_t{key_table} + key_offset;
    if (key_start >= data_table)
        fail(where + ": key offset " + std::to_string(key_offset) + " is past the key table (" +
             std::to_string(data_table - key_table) + " bytes)");
    const auto key_bytes = bytes.subspan(key_start, data_table - key_start);
    const auto key_end = std::find(key_bytes.begin(), key_bytes.end(), std::uint8_t{0});
    if (key_end == key_bytes.end())
        fail(where + ": key at offset " + std::to_string(key_offset) +
             " is not terminated within the key table");
    std::string key(key_bytes.begin(), key_end);
    if (key.empty())
        fail(where + ": empty key");
    const std::string named = "key " + quoted(key);

    if (format != sfo_format_string && format != sfo_format_integer)
        fail(named + ": unknown format " + hex(format, 4));
    if (used > max)
        fail(named + ": used length " + std::to_string(used) + " exceeds its maximum length " +
             std::to_string(max));
    const std::uint64_t data_size = bytes.size() - data_table;
    if (std::uint64_t{data_offset} + max > data_size)
        fail(named + ": value at data offset " + std::to_string(data_offset) + ", " +
             std::to_string(max) + " bytes, runs past the data table (" +
             std::to_string(data_size) + " bytes)");
    const auto value = bytes.subspan(std::size_t{data_table} + data_offset, used);

    if (format == sfo_format_integer) {
        if (used != 4 || max != 4)
            fail(named + ": an integer takes 4 bytes, found used length " + std::to_string(used) +
                 " and maximum " + std::to_string(max));
        return {std::move(key), u32_at(value, 0), max};
    }
    const auto zero = std::find(value.begin(), value.end(), std::uint8_t{0});
    if (zero == value.end())
        fail(named + ": string is not zero-terminated within its used length " +
             std::to_string(used));
    if (zero + 1 != value.end())
        fail(named + ": string ends before its used length " + std::to_string(used));
    return {std::move(key), std::string(value.begin(), zero), max};
}

} // namespace

ParamSfo::ParamSfo(std::vector<SfoEntry> entries) : entries_(std::move(entries)) {
    for (const auto &entry : entries_)
        check_entry(entry);
    std::ranges::sort(entries_, {}, &SfoEntry::key);
    const auto twin = std::ranges::adjacent_find(entries_, {}, &SfoEntry::key);
    if (twin != entries_.end())
        fail("key " + quoted(twin->key) + " appears twice");
}

ParamSfo ParamSfo::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sfo_header_size)
        fail("truncated header: " + std::to_string(bytes.size()) + " bytes, the header takes " +
             std::to_string(sfo_header_size));
    if (!std::ranges::equal(bytes.first(4), sfo_magic))
        fail("bad magic " + bytes::hex_bytes(bytes.first(4)) + ", expected " +
             bytes::hex_bytes(sfo_magic));
    if (const auto version = u32_at(bytes, 4); version != sfo_version)
        fail("unsupported version " + hex(version) + ", expected " + hex(sfo_version));
    const std::uint32_t key_table = u32_at(bytes, 8);
    const std::uint32_t data_table = u32_at(bytes, 12);
    const std::uint32_t count = u32_at(bytes, 16);

    const std::uint64_t index_end = sfo_header_size + std::uint64_t{count} * sfo_index_entry_size;
    if (index_end > key_table)
        fail("the index of " + std::to_string(count) + " entries ends at " +
             std::to_string(index_end) + ", past the key table's start " +
             std::to_string(key_table));
    if (key_table > data_table)
        fail("the key table at " + std::to_string(key_table) + " starts after the data table at " +
             std::to_string(data_table));
    if (data_table > bytes.size())
        fail("the data table at " + std::to_string(data_table) + " starts past the end (" +
             std::to_string(bytes.size()) + " bytes)");

    std::vector<SfoEntry> entries;
    entries.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        auto entry = parse_entry(bytes, index, key_table, data_table);
        if (!entries.empty() && !(entries.back().key < entry.key))
            fail("keys not in ascending order: " + quoted(entries.back().key) + " then " +
                 quoted(entry.key));
        entries.push_back(std::move(entry));
    }
    return ParamSfo(std::move(entries));
}

std::vector<std::uint8_t> ParamSfo::serialize() const {
    std::vector<std::uint8_t> keys;
    std::vector<std::uint16_t> key_offsets;
    for (const auto &entry : entries_) {
        if (keys.size() > std::numeric_limits<std::uint16_t>::max())
            fail("key table too large for 16-bit key offsets");
        key_offsets.push_back(static_cast<std::uint16_t>(keys.size()));
        keys.insert(keys.end(), entry.key.begin(), entry.key.end());
        keys.push_back(0);
    }
    keys.resize((keys.size() + 3) / 4 * 4, 0);

    std::uint64_t data_size = 0;
    for (const auto &entry : entries_)
        data_size += entry.max_length;
    const std::uint64_t key_table = sfo_header_size + entries_.size() * sfo_index_entry_size;
    const std::uint64_t data_table = key_table + keys.size();
    if (data_table + data_size > std::numeric_limits<std::uint32_t>::max())
        fail("too large for 32-bit offsets");

    std::vector<std::uint8_t> out(sfo_magic.begin(), sfo_magic.end());
    bytes::append_u32(out, sfo_version);
    bytes::append_u32(out, static_cast<std::uint32_t>(key_table));
    bytes::append_u32(out, static_cast<std::uint32_t>(data_table));
    bytes::append_u32(out, static_cast<std::uint32_t>(entries_.size()));

    std::uint32_t data_offset = 0;
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto &entry = entries_[i];
        const auto *text = std::get_if<std::string>(&entry.value);
        const auto used = text ? static_cast<std::uint32_t>(text->size() + 1) : 4u;
        bytes::append_u16(out, key_offsets[i]);
        bytes::append_u16(out, text ? sfo_format_string : sfo_format_integer);
        bytes::append_u32(out, used);
        bytes::append_u32(out, entry.max_length);
        bytes::append_u32(out, data_offset);

        const std::size_t start = data.size();
        if (text)
            data.insert(data.end(), text->begin(), text->end());
        else
            bytes::append_u32(data, std::get<std::uint32_t>(entry.value));
        data.resize(start + entry.max_length, 0);
        data_offset += entry.max_length;
    }
    out.insert(out.end(), keys.begin(), keys.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

const SfoEntry *ParamSfo::find(std::string_view key) const {
    const auto found = std::ranges::find(entries_, key, &SfoEntry::key);
    return found == entries_.end() ? nullptr : &*found;
}

std::optional<std::string> ParamSfo::string_value(std::string_view key) const {
    const auto *entry = find(key);
    if (entry == nullptr)
        return std::nullopt;
    if (const auto *text = std::get_if<std::string>(&entry->value))
        return *text;
    return std::nullopt;
}

std::optional<std::uint32_t> ParamSfo::integer_value(std::string_view key) const {
    const auto *entry = find(key);
    if (entry == nullptr)
        return std::nullopt;
    if (const auto *number = std::get_if<std::uint32_t>(&entry->value))
        return *number;
    return std::nullopt;
}

std::string to_text(const SfoValue &value) {
    if (const auto *text = std::get_if<std::string>(&value))
        return quoted(*text);
    const auto number = std::get<std::uint32_t>(value);
    return std::to_string(number) + " (" + bytes::hex(number) + ")";
}

} // namespace zelvo::pbp
