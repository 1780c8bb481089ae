/*
 * Reads, checks, builds and writes the PARAM.SFO key/value table declared in sfo.h. parse checks
 * the header, then every index entry through read_index, then strict key order, then that no two
 * entries share key or value bytes (check_disjoint), and only after that does decode read any
 * value. The decoded entries pass through the ParamSfo constructor, which checks each with
 * check_entry, sorts them by key and refuses duplicates, so parsed and hand-built tables share one
 * set of rules. serialize writes the sorted entries back with the key table padded to 4 bytes and
 * each value zero-padded to its maximum length. Every failure is a FormatError whose message
 * starts with "PARAM.SFO: ".
 */
#include "tools/pbp/sfo.h"

#include <algorithm>
#include <array>
#include <limits>

#include "tools/pbp/bytes.h"
#include "tools/pbp/format_error.h"
#include "tools/text/printable.h"

namespace zelvo::pbp {

namespace {

using bytes::hex;
using bytes::u16_at;
using bytes::u32_at;

constexpr std::array<std::uint8_t, 4> sfo_magic = {0x00, 'P', 'S', 'F'};

[[noreturn]] void fail_sfo(const std::string &message) {
    throw FormatError("PARAM.SFO: " + message);
}

// Applies to entries built in memory as well as decoded ones. A string must leave room for its
// terminator within max_length: "ABC" passes with max_length 4 (3 + 1 = 4) and fails with 3.
void check_entry(const SfoEntry &entry) {
    if (entry.key.empty())
        fail_sfo("empty key");
    if (entry.key.find('\0') != std::string::npos)
        fail_sfo("key " + printable_quoted(entry.key) + " holds a zero byte");
    if (const auto *text = std::get_if<std::string>(&entry.value)) {
        if (text->find('\0') != std::string::npos)
            fail_sfo("key " + printable_quoted(entry.key) + ": string value holds a zero byte");
        if (text->size() + 1 > entry.max_length)
            fail_sfo("key " + printable_quoted(entry.key) + ": string of " +
                     std::to_string(text->size()) +
                     " bytes and its terminator exceed the maximum length " +
                     std::to_string(entry.max_length));
    } else if (entry.max_length != 4) {
        fail_sfo("key " + printable_quoted(entry.key) + ": an integer takes 4 bytes, not " +
                 std::to_string(entry.max_length));
    }
}

// Keys are short names (the launcher's longest are about twenty bytes); a longer one is refused
// rather than searched for its end, so no key costs more than this to find.
constexpr std::size_t max_key_length = 255;

// The bytes of a PARAM.SFO and where its two tables start (checked to lie in order within it).
struct Tables {
    // Both offsets count from the start of the PARAM.SFO. parse has checked that index_end <=
    // key_table <= data_table <= bytes.size() before any Tables is used.
    std::span<const std::uint8_t> bytes;
    std::uint32_t key_table;
    std::uint32_t data_table;
};

// One index entry as stored, its key found in the key table and its value's range checked to lie
// in the data table; the value itself is not read yet.
struct IndexEntry {
    std::string_view key;
    std::uint32_t key_start; // from the start of the PARAM.SFO
    std::uint16_t format;
    // Bytes the value actually occupies; `max` is the room reserved for it in the data table.
    std::uint32_t used;
    std::uint32_t max;
    std::uint32_t data_offset; // from the start of the data table
};

// Precondition: index < count, so the 16-byte entry lies before key_table and inside `bytes`. The
// returned key is a view into `bytes`, valid only as long as that buffer is.
IndexEntry read_index(const Tables &tables, std::size_t index) {
    const auto bytes = tables.bytes;
    // Entries follow the 20-byte header, so entry 2 starts at 20 + 2 * 16 = 52. Its fields sit at
    // +0 (key offset), +2 (format), +4 (used), +8 (max) and +12 (data offset).
    const std::size_t at = sfo_header_size + index * sfo_index_entry_size;
    IndexEntry entry{{},
                     0,
                     u16_at(bytes, at + 2),
                     u32_at(bytes, at + 4),
                     u32_at(bytes, at + 8),
                     u32_at(bytes, at + 12)};
    const std::uint16_t key_offset = u16_at(bytes, at);
    // Messages are made only on failure: reading a valid table allocates nothing here.
    const auto where = [index] { return "entry " + std::to_string(index); };

    // Summed in 64 bits, so a 16-bit offset added to key_table cannot wrap. The key must begin
    // strictly before the data table, which leaves at least one byte to search.
    const std::uint64_t key_start = std::uint64_t{tables.key_table} + key_offset;
    if (key_start >= tables.data_table)
        fail_sfo(where() + ": key offset " + std::to_string(key_offset) +
                 " is past the key table (" + std::to_string(tables.data_table - tables.key_table) +
                 " bytes)");
    const auto key_bytes = bytes.subspan(key_start, tables.data_table - key_start);
    // Only max_key_length + 1 = 256 bytes are searched. A zero at position 255 gives a 255-byte
    // key, which is accepted.
    const auto searched = key_bytes.first(std::min(key_bytes.size(), max_key_length + 1));
    const auto key_end = std::find(searched.begin(), searched.end(), std::uint8_t{0});
    if (key_end == searched.end()) {
        // If the search window was cut short by the limit, the key is too long. Otherwise the key
        // table itself ended without a terminator.
        if (searched.size() < key_bytes.size())
            fail_sfo(where() + ": key at offset " + std::to_string(key_offset) +
                     " is longer than " + std::to_string(max_key_length) + " bytes");
        fail_sfo(where() + ": key at offset " + std::to_string(key_offset) +
                 " is not terminated within the key table");
    }
    entry.key = std::string_view(reinterpret_cast<const char *>(searched.data()),
                                 static_cast<std::size_t>(key_end - searched.begin()));
    entry.key_start = static_cast<std::uint32_t>(key_start);
    if (entry.key.empty())
        fail_sfo(where() + ": empty key");
    const auto named = [&entry] { return "key " + printable_quoted(entry.key); };

    if (entry.format != sfo_format_string && entry.format != sfo_format_integer)
        fail_sfo(named() + ": unknown format " + hex(entry.format, 4));
    if (entry.used > entry.max)
        fail_sfo(named() + ": used length " + std::to_string(entry.used) +
                 " exceeds its maximum length " + std::to_string(entry.max));
    // Cannot underflow, because parse refused data_table > bytes.size().
    const std::uint64_t data_size = bytes.size() - tables.data_table;
    // The whole reserved range (max) must lie in the data table, not just the used part. Since
    // used <= max was checked above, the used bytes lie within it as well.
    if (std::uint64_t{entry.data_offset} + entry.max > data_size)
        fail_sfo(named() + ": value at data offset " + std::to_string(entry.data_offset) + ", " +
                 std::to_string(entry.max) + " bytes, runs past the data table (" +
                 std::to_string(data_size) + " bytes)");
    if (entry.format == sfo_format_integer && (entry.used != 4 || entry.max != 4))
        fail_sfo(named() + ": an integer takes 4 bytes, found used length " +
                 std::to_string(entry.used) + " and maximum " + std::to_string(entry.max));
    return entry;
}

// The value of an entry that read_index has checked.
SfoEntry decode(const Tables &tables, const IndexEntry &entry) {
    // In range, because read_index checked data_offset + max against the data table and used <=
    // max.
    const auto value =
        tables.bytes.subspan(std::size_t{tables.data_table} + entry.data_offset, entry.used);
    if (entry.format == sfo_format_integer)
        return {std::string(entry.key), u32_at(value, 0), entry.max};
    const auto named = [&entry] { return "key " + printable_quoted(entry.key); };
    // The first zero must be the last used byte: "ABC\0" with used 4 decodes to "ABC", while
    // "AB\0\0" is refused as ending early.
    const auto zero = std::find(value.begin(), value.end(), std::uint8_t{0});
    if (zero == value.end())
        fail_sfo(named() + ": string is not zero-terminated within its used length " +
                 std::to_string(entry.used));
    if (zero + 1 != value.end())
        fail_sfo(named() + ": string ends before its used length " + std::to_string(entry.used));
    return {std::string(entry.key), std::string(value.begin(), zero), entry.max};
}

// A byte range an entry claims in one of the tables: [begin, end).
struct Claim {
    // begin and end are absolute offsets in the PARAM.SFO. index lets an overlap be re-read to
    // name both keys.
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t index;
};

// Two entries may not share bytes: each would be read (and held) in full, so a small file could
// stand for a table many times its size. `claims` is scratch space, reused for both tables.
void check_disjoint(const Tables &tables, std::size_t count, bool keys,
                    std::vector<Claim> &claims) {
    // A key claims its bytes plus the terminator, and a value claims its full maximum length.
    // Sorting by start and comparing each claim only with the one before it finds any overlap in
    // O(n log n).
    claims.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const IndexEntry entry = read_index(tables, i);
        // The 32-bit sum does not wrap: read_index bounded data_offset + max by the data table,
        // and parse bounded the whole size to 32 bits.
        const auto begin = keys ? entry.key_start : tables.data_table + entry.data_offset;
        const auto length = keys ? entry.key.size() + 1 : std::size_t{entry.max};
        // An empty range cannot overlap anything, so it is left out.
        if (length != 0)
            claims.push_back(
                {begin, static_cast<std::uint32_t>(begin + length), static_cast<std::uint32_t>(i)});
    }
    // The index breaks ties between equal starts, so the pair reported for a given file is always
    // the same.
    std::sort(claims.begin(), claims.end(), [](const Claim &a, const Claim &b) {
        return std::pair(a.begin, a.index) < std::pair(b.begin, b.index);
    });
    // Sorted by start, and none overlapping so far: the one before reaches furthest.
    for (std::size_t i = 1; i < claims.size(); ++i) {
        if (claims[i].begin >= claims[i - 1].end)
            continue;
        // Entries are read again only here, to build the message, so passing checks allocate
        // nothing beyond `claims`.
        const IndexEntry first = read_index(tables, claims[i - 1].index);
        const IndexEntry second = read_index(tables, claims[i].index);
        const auto place = [&tables, keys](const IndexEntry &e) {
            return keys ? " (offset " + std::to_string(e.key_start - tables.key_table) + ")"
                        : " (data offset " + std::to_string(e.data_offset) + ", " +
                              std::to_string(e.max) + " bytes)";
        };
        fail_sfo(std::string(keys ? "key " : "value of key ") + printable_quoted(second.key) +
                 place(second) + (keys ? " overlaps key " : " overlaps the value of key ") +
                 printable_quoted(first.key) + place(first) + "; entries may not share bytes");
    }
}

} // namespace

// Entries are checked before sorting. Duplicates then sit side by side, and adjacent_find catches
// them. std::string's ordering compares bytes as unsigned, the same order parse requires.
ParamSfo::ParamSfo(std::vector<SfoEntry> entries) : entries_(std::move(entries)) {
    for (const auto &entry : entries_)
        check_entry(entry);
    const auto by_key = [](const SfoEntry &a, const SfoEntry &b) { return a.key < b.key; };
    const auto same_key = [](const SfoEntry &a, const SfoEntry &b) { return a.key == b.key; };
    std::sort(entries_.begin(), entries_.end(), by_key);
    const auto twin = std::adjacent_find(entries_.begin(), entries_.end(), same_key);
    if (twin != entries_.end())
        fail_sfo("key " + printable_quoted(twin->key) + " appears twice");
}

// Checks run from the cheapest to the widest, so each later step may rely on the earlier ones
// holding.
ParamSfo ParamSfo::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sfo_header_size)
        fail_sfo("truncated header: " + std::to_string(bytes.size()) + " bytes, the header takes " +
                 std::to_string(sfo_header_size));
    // Safe to read four bytes here: the size check above guarantees at least 20.
    if (!std::equal(sfo_magic.begin(), sfo_magic.end(), bytes.begin()))
        fail_sfo("bad magic " + bytes::hex_bytes(bytes.first(4)) + ", expected " +
                 bytes::hex_bytes(sfo_magic));
    if (const auto version = u32_at(bytes, 4); version != sfo_version)
        fail_sfo("unsupported version " + hex(version) + ", expected " + hex(sfo_version));
    // With the size within 32 bits, offset sums elsewhere in this file, such as a claim's end,
    // cannot wrap.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        fail_sfo("larger than its 32-bit offsets can reach");
    const std::uint32_t key_table = u32_at(bytes, 8);
    const std::uint32_t data_table = u32_at(bytes, 12);
    const std::uint32_t count = u32_at(bytes, 16);

    // Computed in 64 bits so a huge count cannot overflow. With count 2 the index ends at 52, so
    // key_table must be at least 52.
    const std::uint64_t index_end = sfo_header_size + std::uint64_t{count} * sfo_index_entry_size;
    if (index_end > key_table)
        fail_sfo("the index of " + std::to_string(count) + " entries ends at " +
                 std::to_string(index_end) + ", past the key table's start " +
                 std::to_string(key_table));
    if (key_table > data_table)
        fail_sfo("the key table at " + std::to_string(key_table) +
                 " starts after the data table at " + std::to_string(data_table));
    if (data_table > bytes.size())
        fail_sfo("the data table at " + std::to_string(data_table) + " starts past the end (" +
                 std::to_string(bytes.size()) + " bytes)");

    // Every index entry is checked, and no two claim the same bytes, before any value is read:
    // what is decoded is then bounded by the table's own size.
    const Tables tables{bytes, key_table, data_table};
    for (std::size_t index = 0; index < count; ++index) {
        const IndexEntry entry = read_index(tables, index);
        if (index > 0) {
            const IndexEntry previous = read_index(tables, index - 1);
            // Strict order also rejects two equal keys before any value is decoded.
            if (!(previous.key < entry.key))
                fail_sfo("keys not in ascending order: " + printable_quoted(previous.key) +
                         " then " + printable_quoted(entry.key));
        }
    }
    {
        // One buffer serves both passes. Keys are checked first, then values.
        std::vector<Claim> claims;
        claims.reserve(count);
        check_disjoint(tables, count, true, claims);
        check_disjoint(tables, count, false, claims);
    }

    std::vector<SfoEntry> entries;
    entries.reserve(count);
    for (std::size_t index = 0; index < count; ++index)
        entries.push_back(decode(tables, read_index(tables, index)));
    // The constructor checks each entry again and re-sorts, which leaves already-ordered entries
    // in the same order.
    return ParamSfo(std::move(entries));
}

std::vector<std::uint8_t> ParamSfo::serialize() const {
    std::vector<std::uint8_t> keys;
    std::vector<std::uint16_t> key_offsets;
    for (const auto &entry : entries_) {
        // Only each key's start must fit 16 bits. A table that already holds 65536 bytes fails
        // before the next key is added, though the last key may extend past that offset.
        if (keys.size() > std::numeric_limits<std::uint16_t>::max())
            fail_sfo("key table too large for 16-bit key offsets");
        key_offsets.push_back(static_cast<std::uint16_t>(keys.size()));
        keys.insert(keys.end(), entry.key.begin(), entry.key.end());
        keys.push_back(0);
    }
    // Rounds up to a multiple of 4: 13 bytes become 16.
    keys.resize((keys.size() + 3) / 4 * 4, 0);

    std::uint64_t data_size = 0;
    for (const auto &entry : entries_)
        data_size += entry.max_length;
    // The key table follows the index directly: with 2 entries it starts at 20 + 2 * 16 = 52.
    const std::uint64_t key_table = sfo_header_size + entries_.size() * sfo_index_entry_size;
    const std::uint64_t data_table = key_table + keys.size();
    // Checked once for the whole file, so the 32-bit casts and the running data_offset below
    // cannot overflow.
    if (data_table + data_size > std::numeric_limits<std::uint32_t>::max())
        fail_sfo("too large for 32-bit offsets");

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
        // Counts the terminator. check_entry guaranteed that this fits in max_length.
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
        // The zero fill also writes the string's terminator. For an integer, whose max_length is
        // 4, it adds nothing.
        data.resize(start + entry.max_length, 0);
        data_offset += entry.max_length;
    }
    out.insert(out.end(), keys.begin(), keys.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A linear scan by exact key. The result points into entries_ and stays valid as long as this
// object does.
const SfoEntry *ParamSfo::find(std::string_view key) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [key](const SfoEntry &entry) { return entry.key == key; });
    return found == entries_.end() ? nullptr : &*found;
}

// Returns nullopt both when the key is absent and when its value is an integer; integer_value does
// the reverse.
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

std::string to_text(const SfoEntry &entry) {
    std::string key = printable(entry.key);
    // Keys of 15 characters or more are not cut, so they push " = " further right.
    if (key.size() < 15)
        key.resize(15, ' ');
    return key + " = " + to_text(entry.value);
}

std::string to_text(const SfoValue &value) {
    if (const auto *text = std::get_if<std::string>(&value))
        return printable_quoted(*text);
    const auto number = std::get<std::uint32_t>(value);
    return std::to_string(number) + " (" + bytes::hex(number) + ")";
}

} // namespace zelvo::pbp
