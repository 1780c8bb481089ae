// The module file: a 32-bit little-endian MIPS ELF executable carrying the module record, the
// export table and the import table. Parsing validates everything the loader will touch, so a
// malformed file stops with a message and nothing past the checks can read out of bounds.
#pragma once

#include "handheld/loader/file_bytes.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

inline constexpr std::uint32_t kStartEntryNid = 0xD632ACDB;
inline constexpr std::uint32_t kModuleInfoNid = 0xF01D73A7;
inline constexpr std::uint16_t kKernelModeModule = 0x1000;

struct ModuleRecord {
    std::uint32_t address = 0;
    std::uint16_t attribute = 0;
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
    std::string name;
    std::uint32_t gp = 0;
    std::uint32_t ent_top = 0, ent_end = 0;
    std::uint32_t stub_top = 0, stub_end = 0;
};

struct ExportEntry {
    std::uint32_t nid = 0;
    std::uint32_t address = 0;
    bool variable = false;
};

struct ModuleExport {
    std::uint32_t record = 0;
    std::string name; // empty: the module's own system entries
    std::uint16_t version = 0, attribute = 0;
    std::vector<ExportEntry> entries;
};

struct ImportedFunction {
    std::uint32_t nid = 0;
    std::uint32_t stub = 0;
};

struct ModuleImport {
    std::uint32_t record = 0;
    std::string name;
    std::uint16_t version = 0, attribute = 0;
    std::uint32_t nid_table = 0, stub_table = 0;
    std::vector<ImportedFunction> functions;
};

struct Section {
    std::string name;
    std::uint32_t address = 0, size = 0, offset = 0, type = 0;
};

struct ModuleFile {
    std::uint32_t elf_entry = 0;
    std::uint32_t image_begin = 0, image_end = 0; // the loaded bytes, bss included
    std::vector<std::uint8_t> image;              // image_end - image_begin bytes
    std::vector<Section> sections;
    ModuleRecord record;
    std::vector<ModuleExport> exports;
    std::vector<ModuleImport> imports;
    std::uint32_t start_entry = 0;
    std::uint32_t stub_begin = 0, stub_end = 0; // the range every stub lies in

    bool kernel_mode() const { return (record.attribute & kKernelModeModule) != 0; }
};

// A size no module file reaches: a larger file is refused before it is read.
inline constexpr std::uint64_t kModuleFileLimit = std::uint64_t{64} << 20;
inline constexpr std::string_view kNoElfMagic = "not an ELF file (no ELF magic number)";

// Validates and decodes a module file's bytes; throws LoadError naming the first fault.
ModuleFile parse_module(std::span<const std::uint8_t> file);
// Reads the file first; a file that cannot be read is a LoadError too, and so is one without the
// ELF magic number or larger than kModuleFileLimit, said before it is read whole.
ModuleFile read_module(const std::filesystem::path &path);
// What a module file's first bytes and size say of it, before it is read whole: a LoadError
// naming `name` when it has no ELF magic number or is larger than kModuleFileLimit.
void check_module_start(const std::filesystem::path &name, std::span<const std::uint8_t> head,
                        std::uint64_t size);
// Whether `head` starts with the ELF magic number.
bool has_elf_magic(std::span<const std::uint8_t> head);

} // namespace zelvo
