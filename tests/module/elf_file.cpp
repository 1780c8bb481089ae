/*
 * Reads a whole file into memory and parses it as a 32-bit little-endian ELF image. The
 * constructor checks the header, then copies out the program headers, the section headers with
 * their names resolved through the section name table, and every symbol-table entry as a name and
 * value pair. Field reads go through word and half, which call need, so a truncated or
 * inconsistent file throws std::runtime_error naming the file instead of reading out of range.
 * After construction the object is only read. Address lookups map a run-time address to the
 * section holding it, and from there to a file offset.
 */
#include "tests/module/elf_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace module_test {
namespace {
// Standard ELF section type values: a symbol table, and a section that takes memory but no bytes
// in the file.
constexpr std::uint32_t sht_symtab = 2;
constexpr std::uint32_t sht_nobits = 8;
} // namespace

ElfFile::ElfFile(const std::filesystem::path &path) : path_(path.string()) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path_);
    // The whole file is kept in bytes_, and every later offset indexes into it.
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // 52 bytes is the ELF32 header size, so checking it first covers every fixed header offset
    // read below, the highest being 50.
    need(0, 52, "ELF header");
    if (bytes_[0] != 0x7F || bytes_[1] != 'E' || bytes_[2] != 'L' || bytes_[3] != 'F')
        throw std::runtime_error(path_ + ": not an ELF file");
    // Class 1 means 32-bit and encoding 1 means little-endian; word and half assemble
    // little-endian values, so any other file would be misread.
    if (elf_class() != 1 || data_encoding() != 1)
        throw std::runtime_error(path_ + ": not a 32-bit little-endian ELF file");

    const std::uint32_t phoff = word(28);
    const std::uint16_t phentsize = half(42);
    const std::uint16_t phnum = half(44);
    for (std::uint16_t i = 0; i < phnum; ++i) {
        // Entries are stepped by the header's own entry size rather than a fixed 32. For example,
        // phoff 52 and phentsize 32 put entry 1 at offset 84.
        const std::size_t at = phoff + std::size_t{i} * phentsize;
        need(at, 32, "program header");
        // The segment's file range (offset at +4, filesz at +16) must lie inside the file, which
        // lets contents take a subspan later without checking it again.
        need(word(at + 4), word(at + 16), "segment contents");
        segments_.push_back(
            {word(at), word(at + 4), word(at + 8), word(at + 16), word(at + 20), word(at + 28)});
    }

    const std::uint32_t shoff = word(32);
    const std::uint16_t shentsize = half(46);
    const std::uint16_t shnum = half(48);
    const std::uint16_t shstrndx = half(50);
    // Section header fields are read before their names can be resolved; the fields at +28 and +36
    // are not kept.
    struct Raw {
        std::uint32_t name, type, flags, addr, offset, size, link, align;
    };
    std::vector<Raw> raw;
    for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::size_t at = shoff + std::size_t{i} * shentsize;
        need(at, 40, "section header");
        raw.push_back({word(at), word(at + 4), word(at + 8), word(at + 12), word(at + 16),
                       word(at + 20), word(at + 24), word(at + 32)});
    }
    // Every section's name is read from this table, so the index must refer to an existing header.
    if (shstrndx >= raw.size())
        throw std::runtime_error(path_ + ": no section name table");
    // Reads a zero-terminated name at a byte offset in a string-table section. need checks only
    // the first byte, and bytes_.at throws std::out_of_range if the file ends before the
    // terminator.
    const auto name_in = [&](const Raw &table, std::uint32_t offset) {
        need(std::size_t{table.offset} + offset, 1, "name");
        std::string name;
        for (std::size_t i = std::size_t{table.offset} + offset; bytes_.at(i) != 0; ++i)
            name.push_back(static_cast<char>(bytes_[i]));
        return name;
    };
    for (const Raw &r : raw) {
        // A NOBITS section has a size but no bytes in the file, so only the other sections have
        // their range checked.
        if (r.type != sht_nobits)
            need(r.offset, r.size, "section contents");
        sections_.push_back(
            {name_in(raw[shstrndx], r.name), r.type, r.flags, r.addr, r.offset, r.size, r.align});
    }
    // Symbols are read only after all headers are collected, because each symbol table names its
    // string table through link; a table whose link is out of range is skipped.
    for (const Raw &r : raw) {
        if (r.type != sht_symtab || r.link >= raw.size())
            continue;
        // ELF32 symbol entries are 16 bytes, with the name offset at 0 and the value at 4; a
        // trailing partial entry is ignored. A size of 40 reads entries at +0 and +16.
        for (std::uint32_t at = r.offset; at + 16 <= r.offset + r.size; at += 16)
            symbols_.emplace_back(name_in(raw[r.link], word(at)), word(at + 4));
    }
}

const ElfSection *ElfFile::section(std::string_view name) const {
    for (const ElfSection &s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Returns the first match, searching the symbols of all tables in file order.
std::optional<std::uint32_t> ElfFile::symbol(std::string_view name) const {
    for (const auto &[symbol_name, value] : symbols_)
        if (symbol_name == name)
            return value;
    return std::nullopt;
}

// A section at address 0 is not loaded and never matches. Subtracting rather than adding avoids
// overflow: addr 0x08900000 with size 0x100 holds 0x089000FF but not 0x08900100.
const ElfSection *ElfFile::section_holding(std::uint32_t address) const {
    for (const ElfSection &s : sections_)
        if (s.addr != 0 && address >= s.addr && address - s.addr < s.size)
            return &s;
    return nullptr;
}

std::span<const std::uint8_t> ElfFile::at(std::uint32_t address, std::uint32_t size) const {
    const ElfSection *s = section_holding(address);
    // NOBITS sections have no file data. The size is widened to 64 bits so that the range check
    // cannot wrap around.
    if (s == nullptr || s->type == sht_nobits || address - s->addr + std::uint64_t{size} > s->size)
        throw std::runtime_error(path_ + ": no file data at the address " +
                                 std::to_string(address));
    return std::span(bytes_).subspan(s->offset + (address - s->addr), size);
}

std::span<const std::uint8_t> ElfFile::contents(const ElfSegment &segment) const {
    return std::span(bytes_).subspan(segment.offset, segment.filesz);
}

std::uint32_t ElfFile::word_at(std::uint32_t address) const {
    const auto b = at(address, 4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

std::uint16_t ElfFile::half_at(std::uint32_t address) const {
    const auto b = at(address, 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint8_t ElfFile::byte_at(std::uint32_t address) const {
    return at(address, 1)[0];
}

// Reads one byte at a time through byte_at, so a string that reaches its section's end without a
// zero throws from at.
std::string ElfFile::string_at(std::uint32_t address) const {
    std::string text;
    for (std::uint32_t a = address;; ++a) {
        const std::uint8_t c = byte_at(a);
        if (c == 0)
            return text;
        text.push_back(static_cast<char>(c));
    }
}

std::uint16_t ElfFile::half(std::size_t offset) const {
    need(offset, 2, "field");
    return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

std::uint32_t ElfFile::word(std::size_t offset) const {
    need(offset, 4, "field");
    return std::uint32_t{bytes_[offset]} | std::uint32_t{bytes_[offset + 1]} << 8 |
           std::uint32_t{bytes_[offset + 2]} << 16 | std::uint32_t{bytes_[offset + 3]} << 24;
}

void ElfFile::need(std::size_t offset, std::size_t size, const char *what) const {
    // The offset is compared first so that bytes_.size() - offset cannot underflow; a zero size at
    // the very end of the file passes.
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        throw std::runtime_error(path_ + ": " + what + " lies past the end of the file");
}

} // namespace module_test
