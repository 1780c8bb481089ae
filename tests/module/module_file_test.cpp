// The built module file, read back byte by byte as the system's loader reads it.
#include "platform/import_table.h"
#include "tests/module/elf_file.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace module_test {
namespace {

// The address the tests expect for the single loadable segment and for __executable_start.
constexpr std::uint32_t base_address = 0x08900000;
// Standard ELF values: a loadable segment, the two relocation section types, the MIPS machine, and
// an executable file.
constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t sht_rela = 4;
constexpr std::uint32_t sht_rel = 9;
constexpr std::uint16_t em_mips = 8;
constexpr std::uint16_t et_exec = 2;

// One expected import. Its name is also the symbol of its stub, and its NID is the word the tests
// expect in the NID table.
struct ExpectedFunction {
    const char *name;
    std::uint32_t nid;
};

// The attribute is compared with the half at +6 of the library's import record. The order of the
// functions gives both the NID order and the stub order.
struct ExpectedLibrary {
    const char *name;
    std::uint16_t attribute;
    std::vector<ExpectedFunction> functions;
};

// The import table as the system's libraries define it, records and functions in file order.
const std::vector<ExpectedLibrary> expected_imports = {
    {"sceDisplay",
     0x4001,
     {{"sceDisplaySetMode", 0x0E20F177}, {"sceDisplaySetFrameBuf", 0x289D82FE}}},
    {"sceGe_user", 0x4001, {{"sceGeEdramGetAddr", 0xE47E40E4}}},
    {"sceCtrl",
     0x4001,
     {{"sceCtrlSetSamplingCycle", 0x6A2774F3},
      {"sceCtrlSetSamplingMode", 0x1F4011E6},
      {"sceCtrlReadBufferPositive", 0x1F803938}}},
    {"IoFileMgrForUser",
     0x4001,
     {{"sceIoDopen", 0xB29DDF9C},
      {"sceIoDclose", 0xEB092469},
      {"sceIoChdir", 0x55F4717D},
      {"sceIoRename", 0x779103A0}}},
    {"ModuleMgrForUser", 0x4001, {{"sceKernelSelfStopUnloadModule", 0xD675EBB8}}},
    {"StdioForUser",
     0x4001,
     {{"sceKernelStdin", 0x172D316E},
      {"sceKernelStdout", 0xA6BAB2E9},
      {"sceKernelStderr", 0xF78BA90A}}},
    {"SysMemUserForUser",
     0x4000,
     {{"sceKernelMaxFreeMemSize", 0xA291F107},
      {"sceKernelAllocPartitionMemory", 0x237DBD4F},
      {"sceKernelFreePartitionMemory", 0xB6D61D02},
      {"sceKernelGetBlockHeadAddr", 0x9D9A5BA1}}},
    {"ThreadManForUser",
     0x4001,
     {{"sceKernelDelayThread", 0xCEADEB47},
      {"sceKernelCreateThread", 0x446D8DE6},
      {"sceKernelStartThread", 0xF475845D}}},
    {"LoadExecForUser", 0x4001, {{"sceKernelExitGame", 0x05572A5F}}},
};

// Opened on first use and shared by every later call, so the file is parsed once for the whole
// run.
const ElfFile &module_file() {
    static const ElfFile file(ZELVO_MODULE_FILE);
    return file;
}

// Throws instead of returning an optional, so a missing symbol fails the test and names the
// symbol.
std::uint32_t symbol(const char *name) {
    const auto value = module_file().symbol(name);
    if (!value)
        throw std::runtime_error(std::string("the module file has no symbol ") + name);
    return *value;
}

const ElfSection &section(const char *name) {
    const ElfSection *found = module_file().section(name);
    if (found == nullptr)
        throw std::runtime_error(std::string("the module file has no section ") + name);
    return *found;
}

// ---- the file as a whole ----

TEST(ModuleFile, IsA32BitLittleEndianMipsExecutable) {
    const ElfFile &elf = module_file();
    EXPECT_EQ(elf.elf_class(), 1);
    EXPECT_EQ(elf.data_encoding(), 1);
    EXPECT_EQ(elf.machine(), em_mips);
    EXPECT_EQ(elf.type(), et_exec);
}

TEST(ModuleFile, HasOneLoadableSegmentAtTheBaseAddress) {
    std::vector<ElfSegment> loads;
    // Only PT_LOAD segments are collected; segments of other types do not count toward the one
    // expected.
    for (const ElfSegment &segment : module_file().segments())
        if (segment.type == pt_load)
            loads.push_back(segment);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].vaddr, base_address);
    EXPECT_EQ(symbol("__executable_start"), base_address);
    // Every allocated section lies inside it.
    for (const ElfSection &s : module_file().sections()) {
        // Address 0 marks sections that are not loaded, such as debug information and the symbol
        // table.
        if (s.addr == 0)
            continue;
        EXPECT_GE(s.addr, loads[0].vaddr) << s.name;
        // Both ends are widened to 64 bits so that address plus size cannot wrap.
        EXPECT_LE(std::uint64_t{s.addr} + s.size, std::uint64_t{loads[0].vaddr} + loads[0].memsz)
            << s.name;
    }
}

TEST(ModuleFile, EntersAtStart) {
    EXPECT_EQ(module_file().entry(), symbol("_start"));
}

TEST(ModuleFile, CarriesNoRelocations) {
    for (const ElfSection &s : module_file().sections()) {
        // Each section is checked against both relocation types, so any relocation section fails
        // and is named.
        EXPECT_NE(s.type, sht_rel) << s.name;
        EXPECT_NE(s.type, sht_rela) << s.name;
    }
}

TEST(ModuleFile, KeepsEveryTableInASectionOfItsOwnName) {
    for (const char *name :
         {".text", ".rodata", ".rodata.sceModuleInfo", ".lib.ent.top", ".lib.ent", ".lib.ent.btm",
          ".rodata.sceResident", ".lib.stub.top", ".lib.stub", ".lib.stub.btm", ".rodata.sceNid",
          ".sceStub.text", ".ctors", ".dtors"}) {
        // The later tests find each table by its section name and read its bytes by address, so
        // each must exist and be loaded.
        const ElfSection *s = module_file().section(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_NE(s->addr, 0u) << name << " is not loaded";
    }
}

// ---- the module record ----

TEST(ModuleRecord, StandsAloneInItsSectionPaddedWithZerosTo64Bytes) {
    // Record fields end at byte 52: the last table pointer sits at 48 and is 4 bytes long. Bytes
    // 52 to 63 must therefore be zero padding up to the section's 64 bytes.
    const ElfSection &s = section(".rodata.sceModuleInfo");
    EXPECT_EQ(s.size, 64u);
    EXPECT_EQ(s.addr % 16, 0u);
    EXPECT_EQ(symbol("module_info"), s.addr);
    for (std::uint32_t offset = 52; offset < 64; ++offset)
        EXPECT_EQ(module_file().byte_at(s.addr + offset), 0) << "byte " << offset;
}

TEST(ModuleRecord, NamesAUserModeModuleVersion1_0) {
    const std::uint32_t record = symbol("module_info");
    const ElfFile &elf = module_file();
    // The half at 0 holds the attributes, minor and major versions follow at 2 and 3, then 27 name
    // bytes from 4 to 30. The 14-character name leaves bytes 14 to 26 of the name zero.
    EXPECT_EQ(elf.half_at(record), 0x0000);
    EXPECT_EQ(elf.byte_at(record + 2), 0); // minor
    EXPECT_EQ(elf.byte_at(record + 3), 1); // major
    const std::string name = "Zelvorandikast";
    for (std::uint32_t i = 0; i < 27; ++i)
        EXPECT_EQ(elf.byte_at(record + 4 + i),
                  i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0)
            << "name byte " << i;
    EXPECT_EQ(elf.byte_at(record + 31), 0); // terminal
}

TEST(ModuleRecord, PointsAtTheGlobalPointerAndTheTableBounds) {
    const std::uint32_t record = symbol("module_info");
    const struct {
        std::uint32_t offset;
        const char *symbol;
    } fields[] = {{32, "_gp"},
                  {36, "__lib_ent_top"},
                  {40, "__lib_ent_bottom"},
                  {44, "__lib_stub_top"},
                  {48, "__lib_stub_bottom"}};
    for (const auto &field : fields) {
        // Each symbol must first be nonzero, so that a field left at zero cannot pass by matching
        // a zero symbol.
        EXPECT_NE(symbol(field.symbol), 0u) << field.symbol;
        EXPECT_EQ(module_file().word_at(record + field.offset), symbol(field.symbol))
            << field.symbol;
    }
}

// Each table's records section must be bracketed by 4-byte zero-word sections directly before and
// after it, and the top and bottom symbols must mark exactly the records' start and end.
TEST(ModuleRecord, TableBoundsEncloseTheRecordsBetweenTheirZeroWords) {
    const struct {
        const char *records, *top, *bottom, *top_word, *bottom_word;
    } tables[] = {
        {".lib.ent", "__lib_ent_top", "__lib_ent_bottom", ".lib.ent.top", ".lib.ent.btm"},
        {".lib.stub", "__lib_stub_top", "__lib_stub_bottom", ".lib.stub.top", ".lib.stub.btm"},
    };
    for (const auto &table : tables) {
        const ElfSection &records = section(table.records);
        EXPECT_EQ(symbol(table.top), records.addr) << table.records;
        EXPECT_EQ(symbol(table.bottom), records.addr + records.size) << table.records;
        const ElfSection &top = section(table.top_word);
        const ElfSection &bottom = section(table.bottom_word);
        EXPECT_EQ(top.size, 4u);
        EXPECT_EQ(bottom.size, 4u);
        // The zero word must end exactly where the records begin, with no padding in between.
        EXPECT_EQ(top.addr + 4, records.addr) << table.top_word << " just before the records";
        EXPECT_EQ(bottom.addr, records.addr + records.size) << table.bottom_word << " just after";
        EXPECT_EQ(module_file().word_at(top.addr), 0u);
        EXPECT_EQ(module_file().word_at(bottom.addr), 0u);
    }
}

// ---- the export table ----

TEST(ExportTable, HoldsOneRecordForTheModulesOwnEntries) {
    const ElfFile &elf = module_file();
    // Layout of the 16-byte export record: a name pointer at 0 (zero here), a version half at +4,
    // an attribute half at +6, a length byte in words, a variable count, a function count, and the
    // entry-table pointer at +12.
    const std::uint32_t record = symbol("__lib_ent_top");
    EXPECT_EQ(symbol("_library_entry"), record);
    EXPECT_EQ(symbol("__lib_ent_bottom") - record, 16u);
    EXPECT_EQ(elf.word_at(record), 0u); // no name
    EXPECT_EQ(elf.half_at(record + 4), 0x0000);
    EXPECT_EQ(elf.half_at(record + 6), 0x8000);
    EXPECT_EQ(elf.byte_at(record + 8), 4);  // length in words
    EXPECT_EQ(elf.byte_at(record + 9), 1);  // variables
    EXPECT_EQ(elf.half_at(record + 10), 1); // functions
    EXPECT_EQ(elf.word_at(record + 12), symbol("__entrytable"));
}

TEST(ExportTable, EntryTableNamesStartAndTheModuleRecord) {
    const std::uint32_t table = symbol("__entrytable");
    const ElfSection *holder = module_file().section_holding(table);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->name, ".rodata.sceResident");
    // Two fixed words come first, then the addresses in the same order as the counts: the one
    // function, _start, then the one variable, module_info.
    const std::uint32_t expected[] = {0xD632ACDB, 0xF01D73A7, symbol("_start"),
                                      symbol("module_info")};
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(module_file().word_at(table + 4 * i), expected[i]) << "word " << i;
}

// ---- the import table ----

TEST(ImportTable, HoldsOneRecordPerLibraryInOrder) {
    const std::uint32_t top = symbol("__lib_stub_top");
    const std::uint32_t bottom = symbol("__lib_stub_bottom");
    // Each import record is 20 bytes, so the nine expected libraries span 180 bytes.
    EXPECT_EQ(bottom - top, 20u * expected_imports.size());
}

// The parameter is a library's index in expected_imports. record() steps by 20 bytes, which
// assumes the records lie in that vector's order; index 2 (sceCtrl) starts 40 bytes after
// __lib_stub_top.
class ImportRecord : public ::testing::TestWithParam<std::size_t> {
  protected:
    const ExpectedLibrary &library() const { return expected_imports[GetParam()]; }
    std::uint32_t record() const {
        return symbol("__lib_stub_top") + 20 * static_cast<std::uint32_t>(GetParam());
    }
};

TEST_P(ImportRecord, NamesItsLibraryWithItsAttributeAndCounts) {
    const ElfFile &elf = module_file();
    const std::uint32_t at = record();
    const std::string name = library().name;
    EXPECT_EQ(symbol(("__stub_module_" + name).c_str()), at);
    // Word 0 of the record points at the library's name, which must be the named string in
    // .rodata.sceResident.
    const std::uint32_t name_address = elf.word_at(at);
    EXPECT_EQ(name_address, symbol(("__stub_modulestr_" + name).c_str()));
    EXPECT_EQ(elf.section_holding(name_address)->name, ".rodata.sceResident");
    EXPECT_EQ(elf.string_at(name_address), name);
    EXPECT_EQ(elf.half_at(at + 4), 0x0000);
    EXPECT_EQ(elf.half_at(at + 6), library().attribute);
    // The length is 5 words, or 20 bytes, with no variables and one entry in the count for each
    // expected function.
    EXPECT_EQ(elf.byte_at(at + 8), 5);
    EXPECT_EQ(elf.byte_at(at + 9), 0);
    EXPECT_EQ(elf.half_at(at + 10), library().functions.size());
}

TEST_P(ImportRecord, ListsItsNidsInOrder) {
    const ElfFile &elf = module_file();
    // The NID table pointer is at +12, and each NID is one 4-byte word, in function order.
    const std::uint32_t nids = elf.word_at(record() + 12);
    ASSERT_NE(elf.section_holding(nids), nullptr);
    EXPECT_EQ(elf.section_holding(nids)->name, ".rodata.sceNid");
    for (std::size_t i = 0; i < library().functions.size(); ++i)
        EXPECT_EQ(elf.word_at(nids + 4 * static_cast<std::uint32_t>(i)), library().functions[i].nid)
            << library().functions[i].name;
}

TEST_P(ImportRecord, HasAReturningStubUnderEachFunctionsName) {
    const ElfFile &elf = module_file();
    // The stub pointer is at +16. Each stub is 8 bytes, jr ra followed by a nop in the delay slot,
    // so calling it returns at once; the third function's stub is at stubs + 16.
    const std::uint32_t stubs = elf.word_at(record() + 16);
    ASSERT_NE(elf.section_holding(stubs), nullptr);
    EXPECT_EQ(elf.section_holding(stubs)->name, ".sceStub.text");
    for (std::size_t i = 0; i < library().functions.size(); ++i) {
        const std::uint32_t stub = stubs + 8 * static_cast<std::uint32_t>(i);
        const char *function = library().functions[i].name;
        EXPECT_EQ(symbol(function), stub) << function;
        EXPECT_EQ(elf.word_at(stub), 0x03E00008u) << function; // jr ra
        EXPECT_EQ(elf.word_at(stub + 4), 0u) << function;      // nop
    }
}

// One test instance per entry of expected_imports, each named after its library.
INSTANTIATE_TEST_SUITE_P(Libraries, ImportRecord,
                         ::testing::Range<std::size_t>(0, expected_imports.size()),
                         [](const auto &info) { return expected_imports[info.param].name; });

TEST(ImportTable, NidTablesAndStubsFillTheirSectionsExactly) {
    // The expected functions total 22, so the NID section must be exactly 88 bytes and the stub
    // section 176, leaving no room for unlisted imports.
    std::uint32_t functions = 0;
    for (const ExpectedLibrary &library : expected_imports)
        functions += static_cast<std::uint32_t>(library.functions.size());
    EXPECT_EQ(section(".rodata.sceNid").size, 4 * functions);
    EXPECT_EQ(section(".sceStub.text").size, 8 * functions);
}

// The handheld binds stubs from the host copy of the list: it must be the same list.
TEST(ImportTable, HostListMatchesTheLibrariesDefinitions) {
    // Both lists are flattened into (library, function, NID) tuples in order, so any difference in
    // order, name or NID shows up in a single comparison.
    std::vector<std::tuple<std::string, std::string, std::uint32_t>> expected, host;
    for (const ExpectedLibrary &library : expected_imports)
        for (const ExpectedFunction &function : library.functions)
            expected.emplace_back(library.name, function.name, function.nid);
    for (const zelvo::ImportFunction &function : zelvo::import_functions)
        host.emplace_back(function.library, function.function, function.nid);
    EXPECT_EQ(host, expected);

    // The library list is checked separately for its count, its names and its attributes.
    ASSERT_EQ(std::size(zelvo::import_libraries), expected_imports.size());
    for (std::size_t i = 0; i < expected_imports.size(); ++i) {
        EXPECT_EQ(zelvo::import_libraries[i].name, expected_imports[i].name);
        EXPECT_EQ(zelvo::import_libraries[i].attribute, expected_imports[i].attribute);
    }
}

// ---- the layout in the file ----

namespace fs = std::filesystem;

// The directory holding the built module, the test modules and DATA.PSP.
const fs::path module_dir = ZELVO_MODULE_DIR;
// An ELF32 header followed by one program header takes 84 bytes before any segment data can begin.
constexpr std::uint32_t elf_header_size = 52;
constexpr std::uint32_t program_header_size = 32;
// DATA.PSP's alignment in the package: no segment may need more.
constexpr std::uint32_t package_alignment = 64;

// Returns the first PT_LOAD segment. Only the alignment test checks that it is the only segment.
const ElfSegment &only_load(const ElfFile &elf) {
    const auto load = std::ranges::find(elf.segments(), pt_load, &ElfSegment::type);
    if (load == elf.segments().end())
        throw std::runtime_error("no loadable segment");
    return *load;
}

// The alignment the segment's sections ask for.
std::uint32_t alignment_needed(const ElfFile &elf, const ElfSegment &load) {
    // Starts at 1, so sections with an alignment of 0 or 1 ask for nothing. Sections are matched
    // by a start address inside the segment's memory range; alignments 4, 16 and 8 give 16.
    std::uint32_t needed = 1;
    for (const ElfSection &s : elf.sections())
        if (s.addr >= load.vaddr && s.addr < load.vaddr + load.memsz)
            needed = std::max(needed, s.align);
    return needed;
}

// The real module, as built and as the package carries it: the loader copies the segment, so it
// is aligned in the file only as its sections need and follows the headers without a page of
// padding.
TEST(ModuleLayout, SegmentIsAlignedInTheFileOnlyAsItsSectionsNeed) {
    for (const char *name : {"zelvorandikast.elf", "DATA.PSP"}) {
        SCOPED_TRACE(name);
        const ElfFile elf(module_dir / name);
        ASSERT_EQ(elf.segments().size(), 1u);
        const ElfSegment &load = only_load(elf);
        EXPECT_EQ(load.align, alignment_needed(elf, load));
        EXPECT_EQ(load.align, 16u);
        EXPECT_LE(load.align, package_alignment);
        EXPECT_EQ(load.offset % load.align, 0u);
        EXPECT_EQ(load.offset % load.align, load.vaddr % load.align);
        // With 16-byte alignment, the first offset possible after the 84 header bytes is 96, below
        // the bound of 100. A page of padding would fail this check.
        EXPECT_LT(load.offset, elf_header_size + program_header_size + load.align);
    }
}

// The fixture of the old layout really has it, so that the runs of it test what they claim.
TEST(ModuleLayout, PagedMenuHasTheOldPageAlignedLayout) {
    const ElfFile paged(module_dir / "test_paged_menu.elf");
    const ElfSegment &load = only_load(paged);
    // The fixture must keep 64 KB alignment and offset while holding the same segment bytes as the
    // real module, so only its placement in the file differs.
    EXPECT_EQ(load.align, 0x10000u);
    EXPECT_EQ(load.offset, 0x10000u);
    EXPECT_EQ(load.vaddr, base_address);
    // The same code and data as the real module, only placed differently in the file.
    const ElfFile &lean = module_file();
    EXPECT_TRUE(std::ranges::equal(paged.contents(load), lean.contents(only_load(lean))));
}

// ---- debug information, and the module stripped of it ----

bool is_debug_section(const ElfSection &s) {
    return s.name.starts_with(".debug_");
}

// Every module file the device build links: the real one and the test modules.
std::vector<fs::path> linked_module_files() {
    std::vector<fs::path> files;
    // Only .elf files are listed, so DATA.PSP is left out; sorting fixes the order in which
    // failures are reported.
    for (const auto &entry : fs::directory_iterator(module_dir))
        if (entry.path().extension() == ".elf")
            files.push_back(entry.path());
    std::ranges::sort(files);
    return files;
}

TEST(DebugInformation, EveryLinkedModuleFileKeepsItAndItsSymbols) {
    const std::vector<fs::path> files = linked_module_files();
    // At least the module itself and one test module must be present.
    ASSERT_GE(files.size(), 2u) << "no test modules beside the module file in " << module_dir;
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        const ElfFile elf(file);
        for (const char *name : {".debug_info", ".debug_line", ".debug_abbrev", ".symtab"}) {
            const ElfSection *s = elf.section(name);
            ASSERT_NE(s, nullptr) << name;
            EXPECT_GT(s->size, 0u) << name;
            // A nonzero address would put the debug data into the loaded segment.
            EXPECT_EQ(s->addr, 0u) << name << " must not be loaded";
        }
        EXPECT_TRUE(elf.symbol("_start").has_value());
    }
}

TEST(DataPsp, IsTheModuleStrippedOfSymbolsAndDebugInformation) {
    const ElfFile &full = module_file();
    const ElfFile data_psp(module_dir / "DATA.PSP");
    for (const ElfSection &s : data_psp.sections()) {
        EXPECT_FALSE(is_debug_section(s)) << s.name;
        EXPECT_NE(s.name, ".symtab");
        EXPECT_NE(s.name, ".strtab");
    }
    EXPECT_FALSE(data_psp.symbol("_start").has_value());
    // Stripping must actually shrink the file, not just rename or reorder its sections.
    EXPECT_LT(data_psp.size(), full.size());

    // What is loaded is the same: entry, segment, its bytes, and every loaded section by name
    // (the loader finds the module record by its section's name).
    EXPECT_EQ(data_psp.entry(), full.entry());
    const ElfSegment &a = only_load(full);
    const ElfSegment &b = only_load(data_psp);
    // Four fields are compared at once; the file offset is not compared, only where and how the
    // segment loads.
    EXPECT_EQ(std::tie(b.vaddr, b.filesz, b.memsz, b.align),
              std::tie(a.vaddr, a.filesz, a.memsz, a.align));
    EXPECT_TRUE(std::ranges::equal(data_psp.contents(b), full.contents(a)));
    // The loaded sections are compared as (name, address, size) in file order, so a renamed, moved
    // or resized section fails.
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> loaded_full, loaded_psp;
    for (const ElfSection &s : full.sections())
        if (s.addr != 0)
            loaded_full.emplace_back(s.name, s.addr, s.size);
    for (const ElfSection &s : data_psp.sections())
        if (s.addr != 0)
            loaded_psp.emplace_back(s.name, s.addr, s.size);
    EXPECT_EQ(loaded_psp, loaded_full);
    ASSERT_NE(data_psp.section(".rodata.sceModuleInfo"), nullptr);
}

// Before the module file lost its page of padding, DATA.PSP was 89,548 bytes; now it must stay
// within 20 KB (20,000 bytes) with debug information added to the module file.
TEST(DataPsp, StaysWithin20KB) {
    // fs::file_size throws if DATA.PSP is missing, which fails the test.
    EXPECT_LE(fs::file_size(module_dir / "DATA.PSP"), 20'000u);
}

// gdb, as a person debugging the module uses it: source lines and variables from the module
// file, nothing from DATA.PSP.
zelvo::test::ChildRun gdb(const fs::path &file, const std::vector<std::string> &commands) {
    // -batch exits after the commands and -nx skips init files, so the output depends only on the
    // file; each command becomes an -ex pair, run in order.
    std::vector<std::string> argv = {"gdb-multiarch", "-batch", "-nx"};
    for (const std::string &command : commands) {
        argv.push_back("-ex");
        argv.push_back(command);
    }
    argv.push_back(file.string());
    return zelvo::test::run_child(argv);
}

TEST(DebugInformation, GdbShowsSourceLinesAndVariables) {
    const auto run = gdb(module_dir / "zelvorandikast.elf", {"info line menu", "info scope menu"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string source = std::string(ZELVO_SOURCE_DIR) + "/main.cpp";
    // The line's address is expected to begin with 0x89 because the segment loads at 0x08900000.
    EXPECT_NE(run.out.find("of \"" + source + "\" starts at address 0x89"), std::string::npos)
        << run.out << run.err;
    // menu's controller sample, a local variable.
    EXPECT_NE(run.out.find("Symbol sample is"), std::string::npos) << run.out << run.err;

    const auto stripped = gdb(module_dir / "DATA.PSP", {"info line menu"});
    // The exit status of the stripped run is not checked; only gdb's message is.
    EXPECT_NE((stripped.out + stripped.err).find("No symbol table is loaded"), std::string::npos)
        << stripped.out << stripped.err;
}

// ---- constructors and destructors ----

TEST(ModuleFile, ConstructorAndDestructorListsAreEmpty) {
    for (const char *name : {".ctors", ".dtors"}) {
        const ElfSection &list = section(name);
        // Each list holds exactly a word of all ones followed by a zero word, with no entries
        // between them; .init_array must be either absent or empty.
        ASSERT_EQ(list.size, 8u) << name;
        EXPECT_EQ(module_file().word_at(list.addr), 0xFFFFFFFFu) << name;
        EXPECT_EQ(module_file().word_at(list.addr + 4), 0u) << name;
    }
    const ElfSection *init_array = module_file().section(".init_array");
    EXPECT_TRUE(init_array == nullptr || init_array->size == 0);
}

} // namespace
} // namespace module_test
