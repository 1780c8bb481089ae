// A small reader of 32-bit little-endian ELF files, enough to check the module file: header,
// program headers, sections by name, symbols by name, and bytes by address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace module_test {

struct ElfSegment {
    std::uint32_t type;
    std::uint32_t offset;
    std::uint32_t vaddr;
    std::uint32_t filesz;
    std::uint32_t memsz;
    std::uint32_t align;
};

struct ElfSection {
    std::string name;
    std::uint32_t type;
    std::uint32_t flags;
    std::uint32_t addr;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t align;
};

class ElfFile {
  public:
    // Throws std::runtime_error naming the file and the fault when it cannot be read as ELF32.
    explicit ElfFile(const std::filesystem::path &path);

    [[nodiscard]] std::uint8_t elf_class() const { return bytes_[4]; }
    [[nodiscard]] std::uint8_t data_encoding() const { return bytes_[5]; }
    [[nodiscard]] std::uint16_t type() const { return half(16); }
    [[nodiscard]] std::uint16_t machine() const { return half(18); }
    [[nodiscard]] std::uint32_t entry() const { return word(24); }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    // The bytes the segment takes from the file.
    [[nodiscard]] std::span<const std::uint8_t> contents(const ElfSegment &segment) const;

    [[nodiscard]] const std::vector<ElfSegment> &segments() const { return segments_; }
    [[nodiscard]] const std::vector<ElfSection> &sections() const { return sections_; }
    [[nodiscard]] const ElfSection *section(std::string_view name) const;
    [[nodiscard]] std::optional<std::uint32_t> symbol(std::string_view name) const;

    // The file's bytes at a run-time address, from a section that holds file data.
    [[nodiscard]] std::span<const std::uint8_t> at(std::uint32_t address, std::uint32_t size) const;
    [[nodiscard]] std::uint32_t word_at(std::uint32_t address) const;
    [[nodiscard]] std::uint16_t half_at(std::uint32_t address) const;
    [[nodiscard]] std::uint8_t byte_at(std::uint32_t address) const;
    // A zero-terminated string at a run-time address; throws when it runs off its section.
    [[nodiscard]] std::string string_at(std::uint32_t address) const;
    // The section that holds `address`, if any.
    [[nodiscard]] const ElfSection *section_holding(std::uint32_t address) const;

  private:
    [[nodiscard]] std::uint16_t half(std::size_t offset) const;
    [[nodiscard]] std::uint32_t word(std::size_t offset) const;
    void need(std::size_t offset, std::size_t size, const char *what) const;

    std::string path_;
    std::vector<std::uint8_t> bytes_;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSection> sections_;
    std::vector<std::pair<std::string, std::uint32_t>> symbols_;
};

} // namespace module_test
