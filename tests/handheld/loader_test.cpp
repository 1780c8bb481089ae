// The loader against the real module file and a table of truncated and corrupted copies of it:
// each copy must stop with its own message, never crash or load.
#include "handheld/loader/module_file.h"
#include "handheld/services/service_table.h"
#include "platform/import_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace zelvo {
namespace {

// Reads the whole file into bytes. A file that cannot be opened yields an empty vector, which the
// tests below check for so that a missing file reads as a setup error and not as a loader failure.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the module file named by ZELVO_MODULE_FILE afresh on each call, so every test and every
// corruption starts from its own undamaged copy.
std::vector<std::uint8_t> module_bytes() {
    return file_bytes(ZELVO_MODULE_FILE);
}

// Little-endian read: bytes 78 56 34 12 at `at` give 0x12345678. `at()` throws std::out_of_range
// past the end, so a Layout built on a short file stops instead of reading beyond it.
std::uint32_t get32(const std::vector<std::uint8_t> &b, std::size_t at) {
    return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 |
           std::uint32_t{b.at(at + 2)} << 16 | std::uint32_t{b.at(at + 3)} << 24;
}
// Little-endian write of four bytes, lowest first; `at()` makes a write past the end throw rather
// than grow or overrun the vector.
void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
// Little-endian write of two bytes, used for the 16-bit ELF header fields such as the type at 16
// and the machine at 18.
void put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

// Where the loader's inputs lie in the file, found from the file itself.
struct Layout {
    // Taken from the ELF header's program header offset at byte 28; only the first program header
    // is used as the loadable segment.
    std::size_t ph = 0; // the loadable segment's program header
    // The segment's file offset, virtual address and file size, read from bytes 4, 8 and 16 of
    // that program header; its memory size at 20 is what some corruptions overwrite.
    std::uint32_t seg_offset = 0, vaddr = 0, filesz = 0;
    // File offsets of the record and of the first import and export records, so the corruptions
    // can reach fields by a fixed distance from them.
    std::size_t record = 0; // the module record
    std::size_t first_import = 0;
    std::size_t first_export = 0;
    // The section header's address field at +12 is what RecordOutsideImage moves, and its name
    // bytes are what NoModuleRecord spoils.
    std::size_t record_section = 0;         // the section header of .rodata.sceModuleInfo
    std::size_t name_of_record_section = 0; // its name in the section name table

    // Built from the undamaged bytes: parse_module must succeed here to give the record and table
    // addresses. Each damage is then applied to a copy, using offsets that stay valid even when
    // the damage stops the copy from parsing.
    explicit Layout(const std::vector<std::uint8_t> &b) {
        ph = get32(b, 28);
        seg_offset = get32(b, ph + 4);
        vaddr = get32(b, ph + 8);
        filesz = get32(b, ph + 16);
        const ModuleFile m = parse_module(b);
        record = file_offset(m.record.address);
        first_import = file_offset(m.record.stub_top);
        first_export = file_offset(m.record.ent_top);
        // The section headers' offset, their count at 48 and the index of the name table at 50;
        // each section header is 40 bytes.
        const std::uint32_t shoff = get32(b, 32);
        const std::uint16_t shnum = static_cast<std::uint16_t>(b.at(48) | b.at(49) << 8);
        const std::uint16_t shstrndx = static_cast<std::uint16_t>(b.at(50) | b.at(51) << 8);
        // File offset of the section name table: the sh_offset field, 16 bytes into the header
        // chosen by shstrndx.
        const std::uint32_t names = get32(b, shoff + 40 * shstrndx + 16);
        for (std::uint16_t i = 0; i < shnum; ++i) {
            const std::size_t sh = shoff + 40 * i;
            // A section's name is its sh_name offset into that table; `at()` checks only the first
            // byte, and reading on relies on the table's zero bytes.
            const char *name = reinterpret_cast<const char *>(&b.at(names + get32(b, sh)));
            // If several sections bore this name, the last one found would be the one kept.
            if (std::string_view(name) == ".rodata.sceModuleInfo") {
                record_section = sh;
                name_of_record_section = names + get32(b, sh);
            }
        }
    }
    // Maps an address in the first segment to its file offset: with vaddr 0x08900000 and
    // seg_offset 0x60, address 0x08900100 lies at 0x160. An address below vaddr wraps around to a
    // huge offset.
    std::size_t file_offset(std::uint32_t address) const { return seg_offset + (address - vaddr); }
};

TEST(Loader, ReadsTheModuleFile) {
    const ModuleFile m = parse_module(module_bytes());
    EXPECT_EQ(m.record.name, "Zelvorandikast");
    EXPECT_EQ(m.record.version_major, 1);
    EXPECT_EQ(m.record.version_minor, 0);
    EXPECT_EQ(m.record.attribute, 0);
    EXPECT_EQ(m.image_begin, 0x08900000u);
    EXPECT_EQ(m.start_entry, m.elf_entry) << "the start entry is _start, the ELF entry";
    // The imports must match the library table entry for entry and in the same order.
    ASSERT_EQ(m.imports.size(), std::size(import_libraries));
    std::size_t functions = 0;
    for (std::size_t i = 0; i < m.imports.size(); ++i) {
        EXPECT_EQ(m.imports[i].name, import_libraries[i].name);
        EXPECT_EQ(m.imports[i].attribute, import_libraries[i].attribute);
        // `functions` runs on across libraries, so it indexes import_functions as one flat list;
        // the ASSERT_LT stops the test before an index past its end.
        for (std::size_t f = 0; f < m.imports[i].functions.size(); ++f, ++functions) {
            ASSERT_LT(functions, std::size(import_functions));
            EXPECT_EQ(m.imports[i].functions[f].nid, import_functions[functions].nid);
            // Each library's stubs are 8 bytes apart from its stub table's start.
            EXPECT_EQ(m.imports[i].functions[f].stub, m.imports[i].stub_table + 8 * f);
        }
    }
    EXPECT_EQ(functions, 22u);
}

// The module file as linked (the segment 16-byte aligned in the file, debug information after
// it), stripped as DATA.PSP, and in the 64 KiB page-aligned layout of earlier builds: all three
// load to the same module.
TEST(Loader, ReadsEveryLayoutToTheSameModule) {
    // The linked file is the reference; each other layout must reproduce its image, entry, record
    // and stub addresses.
    const ModuleFile expected = parse_module(module_bytes());
    const std::filesystem::path dir = ZELVO_MODULE_DIR;
    for (const char *name : {"DATA.PSP", "test_paged_menu.elf"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = file_bytes(dir / name);
        ASSERT_FALSE(bytes.empty()) << "no module file at " << dir / name;
        // A copy of the same file would pass trivially, so a file of equal size is refused as not
        // being another layout.
        ASSERT_NE(bytes.size(), module_bytes().size()) << "not another layout";
        const ModuleFile m = parse_module(bytes);
        EXPECT_EQ(m.image_begin, expected.image_begin);
        EXPECT_EQ(m.image_end, expected.image_end);
        EXPECT_TRUE(m.image == expected.image) << "the loaded bytes differ";
        EXPECT_EQ(m.start_entry, expected.start_entry);
        EXPECT_EQ(m.record.name, expected.record.name);
        EXPECT_EQ(m.record.address, expected.record.address);
        EXPECT_EQ(m.stub_begin, expected.stub_begin);
        EXPECT_EQ(m.stub_end, expected.stub_end);
        ASSERT_EQ(m.imports.size(), expected.imports.size());
        for (std::size_t i = 0; i < m.imports.size(); ++i)
            EXPECT_EQ(m.imports[i].stub_table, expected.imports[i].stub_table);
    }
}

// Every function the module imports has its service: none is left unbound.
TEST(Loader, EveryImportIsBound) {
    // Each imported function must resolve by library and NID to a service, and that service must
    // name the same function as the import table.
    for (const ImportFunction &f : import_functions) {
        const ServiceEntry *entry = find_service(f.library, f.nid);
        ASSERT_NE(entry, nullptr) << f.library << " " << f.function;
        EXPECT_EQ(entry->function, f.function);
    }
}

// One damaged copy: `name` becomes the test's name, `damage` edits the bytes given the original's
// Layout, and the loader's message must contain `message`.
struct Corruption {
    const char *name;
    std::function<void(std::vector<std::uint8_t> &, const Layout &)> damage;
    const char *message; // a part of the loader's message
};

// ELF header bytes changed here: 1 is inside the magic, 4 the class, 5 the byte order, 16 the
// type, 18 the machine, 28 the program header offset, 32 the section header offset. Record fields
// sit at fixed distances from `record`, `first_import` and `first_export`.
const Corruption kCorruptions[] = {
    {"Empty", [](auto &b, auto &) { b.clear(); }, "not an ELF file"},
    {"NoMagic", [](auto &b, auto &) { b[1] = 'X'; }, "not an ELF file"},
    {"HeaderCut", [](auto &b, auto &) { b.resize(40); }, "truncated ELF header"},
    {"Class64", [](auto &b, auto &) { b[4] = 2; }, "not a 32-bit ELF file"},
    {"BigEndian", [](auto &b, auto &) { b[5] = 2; }, "not a little-endian ELF file"},
    {"NotMips", [](auto &b, auto &) { put16(b, 18, 3); }, "not a MIPS ELF file"},
    {"ObjectFile", [](auto &b, auto &) { put16(b, 16, 1); },
     "not an executable ELF file: type 1 (0x0001) is an object file, not yet linked; the handheld "
     "runs executables linked at a fixed address (type 2), as startup/module.ld links them "
     "(docs/own-module.md)"},
    {"SharedObject", [](auto &b, auto &) { put16(b, 16, 3); },
     "type 3 (0x0003) is a shared object or position-independent executable; the handheld runs"},
    // What a homebrew toolchain often makes by default.
    {"DevicesRelocatableModule", [](auto &b, auto &) { put16(b, 16, 0xFFA0); },
     "not an executable ELF file: type 65440 (0xFFA0) is a relocatable module in the device's own "
     "format, which its loader places at an address of its choosing; the handheld runs "
     "executables linked at a fixed address (type 2)"},
    {"CoreFile", [](auto &b, auto &) { put16(b, 16, 4); },
     "not an executable ELF file: type 4 (0x0004); the handheld runs"},
    {"ProgramHeadersPastEnd", [](auto &b, auto &) { put32(b, 28, 0xFFFFFF00); },
     "program headers past the end of the file"},
    {"SegmentCut", [](auto &b, auto &l) { b.resize(l.seg_offset + l.filesz / 2); },
     "runs past the end of the file"},
    {"SegmentBelowRam", [](auto &b, auto &l) { put32(b, l.ph + 8, 0x08000000); },
     "outside user RAM"},
    {"SegmentPastRam", [](auto &b, auto &l) { put32(b, l.ph + 20, 0x02000000); },
     "outside user RAM"},
    {"SectionHeadersPastEnd", [](auto &b, auto &) { put32(b, 32, 0xFFFFFF00); },
     "section headers past the end of the file"},
    {"NoModuleRecord", [](auto &b, auto &l) { b[l.name_of_record_section + 1] = 'X'; },
     "no module record"},
    {"RecordOutsideImage", [](auto &b, auto &l) { put32(b, l.record_section + 12, 0x09F00000); },
     "module record at 0x09F00000 lies outside the image"},
    {"ModuleNameUnterminated",
     [](auto &b, auto &l) {
         // Bytes 4 to 31 of the record, the module name's field, all become 'Z', so no zero byte
         // ends the name.
         for (std::size_t i = 4; i < 32; ++i)
             b[l.record + i] = 'Z';
     },
     "module name has no zero byte"},
    {"ExportBoundsOutside", [](auto &b, auto &l) { put32(b, l.record + 40, 0x09000000); },
     "export table's bounds"},
    {"ImportBoundsReversed",
     [](auto &b, auto &l) { put32(b, l.record + 48, get32(b, l.record + 44) - 4); },
     "import table's bounds"},
    {"ImportRecordShort", [](auto &b, auto &l) { b[l.first_import + 8] = 4; }, "bad length of 4"},
    {"ImportRecordLong", [](auto &b, auto &l) { b[l.first_import + 8] = 200; },
     "bad length of 200"},
    {"ImportNameOutside", [](auto &b, auto &l) { put32(b, l.first_import, 0x0A100000); },
     "outside the image"},
    {"ImportNameUnterminated",
     [](auto &b, auto &l) {
         // No room after the segment's file bytes, and its last byte a letter.
         put32(b, l.ph + 20, l.filesz);
         // With the memory size equal to the file size no zero-filled bytes follow the segment;
         // the name pointer aims at its last byte, now a letter, so the name reaches the image's
         // end unterminated.
         b[l.seg_offset + l.filesz - 1] = 'x';
         put32(b, l.first_import, l.vaddr + l.filesz - 1);
     },
     "has no zero byte inside the image"},
    {"NidTableOutside", [](auto &b, auto &l) { put32(b, l.first_import + 12, 0x08800000); },
     "NID table of sceDisplay"},
    {"StubTableOutside", [](auto &b, auto &l) { put32(b, l.first_import + 16, 0x09FFFFF0); },
     "stub table of sceDisplay"},
    // A library name from the file reaches the message escaped, never as a terminal command.
    {"NidTableOfALibraryNamedWithEscape",
     [](auto &b, auto &l) {
         // The first byte of the first library's name becomes ESC, then its NID table is moved out
         // of the image to force a message that quotes that name; the expected text shows ESC as
         // the four characters \x1B in place of the first letter.
         b[l.file_offset(get32(b, l.first_import))] = 0x1B;
         put32(b, l.first_import + 12, 0x08800000);
     },
     "NID table of \\x1BceDisplay"},
    {"ExportRecordShort", [](auto &b, auto &l) { b[l.first_export + 8] = 2; }, "export record at"},
    {"NoStartEntry",
     [](auto &b, auto &l) {
         // The export record's table address lies 12 bytes into the record; overwriting the
         // table's first word leaves the loader without a start entry.
         const std::uint32_t table = get32(b, l.first_export + 12);
         put32(b, l.file_offset(table), 0x12345678);
     },
     "no start entry"},
};

class LoaderCorruption : public testing::TestWithParam<Corruption> {};

// The Layout comes from the undamaged bytes and the damage is applied to a copy. Only LoadError is
// caught: loading without one fails the test, and any other exception escapes as a failure.
TEST_P(LoaderCorruption, StopsWithItsMessage) {
    const std::vector<std::uint8_t> original = module_bytes();
    ASSERT_FALSE(original.empty()) << "no module file at " << ZELVO_MODULE_FILE;
    const Layout layout(original);
    std::vector<std::uint8_t> bytes = original;
    GetParam().damage(bytes, layout);
    try {
        parse_module(bytes);
        FAIL() << "the damaged file loaded";
    } catch (const LoadError &e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos)
            << "message: " << e.what();
    }
}

// Each instance is named after its Corruption, so a failure names the damage.
INSTANTIATE_TEST_SUITE_P(Copies, LoaderCorruption, testing::ValuesIn(kCorruptions),
                         [](const auto &info) { return std::string(info.param.name); });

// Every truncation of the file stops with a message rather than reading past the end.
TEST(Loader, EveryTruncationIsRefused) {
    const std::vector<std::uint8_t> original = module_bytes();
    ASSERT_FALSE(original.empty());
    // Printed with each failure, so the size can be compared with where the section headers begin.
    const std::uint32_t shoff = get32(original, 32);
    // Cuts to 0, 97, 194 and so on, always short of the full size, so each prefix is missing at
    // least one byte the loader reads.
    for (std::size_t size = 0; size < original.size(); size += 97) {
        const std::vector<std::uint8_t> cut(original.begin(), original.begin() + size);
        // Cutting only the section headers' tail is still caught: they are read too.
        EXPECT_THROW(parse_module(cut), LoadError)
            << "cut to " << size << " bytes (shoff " << shoff << ")";
    }
}

} // namespace
} // namespace zelvo
