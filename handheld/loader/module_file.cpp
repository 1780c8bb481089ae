/*
 * Turns a module file's bytes into a ModuleFile, checking each offset and address before reading
 * from it. parse_module works in a fixed order. It checks the ELF header, then reads the loadable
 * segments and copies them into one zero-filled image that runs from their lowest to their highest
 * address. It then reads the section headers to find the module record, and the record's bounds
 * lead to the export and import tables, which are read through an Image over that image. Bytes
 * reads the raw file and Image reads the placed image by guest address, while fail turns each
 * refusal into a LoadError; read_module adds bounded reading from disk and puts the path before
 * each message.
 */
#include "handheld/loader/module_file.h"

#include "handheld/cpu/guest_memory.h"
#include "tools/text/printable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zelvo {

namespace {

// ELF32 values: e_type 2 is an executable, e_machine 8 is MIPS and p_type 1 a loadable segment;
// the three sizes are the smallest header, program header and section header entries accepted.
constexpr std::uint16_t kElfTypeExecutable = 2;
constexpr std::uint16_t kElfMachineMips = 8;
constexpr std::uint32_t kProgramLoad = 1;
constexpr std::size_t kElfHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSectionHeaderSize = 40;
// The module record is 52 bytes; an export record is at least 4 words and an import record at
// least 5, each stating its own length in words at byte 8; each import stub takes 8 bytes.
constexpr std::uint32_t kModuleRecordSize = 52;
constexpr std::uint32_t kExportRecordWords = 4;
constexpr std::uint32_t kImportRecordWords = 5;
constexpr std::uint32_t kStubSize = 8;
constexpr const char *kModuleInfoSection = ".rodata.sceModuleInfo";

// Eight hex digits after 0x, e.g. 0x08804000: 11 characters with the terminator, inside the
// 16-byte buffer.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Being [[noreturn]] lets a caller such as Image::string end after calling it with no return
// statement.
[[noreturn]] void fail(const std::string &message) {
    throw LoadError(message);
}

// Little-endian reads from the file, bounds-checked by the caller's validation.
class Bytes {
  public:
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t size() const { return bytes_.size(); }
    // Written as length <= size - offset so that offset + length cannot wrap, with offset checked
    // first so the subtraction cannot go below zero: a 100-byte file has (96, 4) but not (97, 4).
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::uint8_t u8(std::size_t at) const { return bytes_[at]; }
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        return std::uint32_t{bytes_[at]} | std::uint32_t{bytes_[at + 1]} << 8 |
               std::uint32_t{bytes_[at + 2]} << 16 | std::uint32_t{bytes_[at + 3]} << 24;
    }
    std::span<const std::uint8_t> span() const { return bytes_; }

  private:
    std::span<const std::uint8_t> bytes_;
};

// The loaded image, addressed by guest address; every read is checked against its bounds.
class Image {
  public:
    Image(std::uint32_t begin, std::span<const std::uint8_t> bytes)
        : begin_(begin), bytes_(bytes) {}
    std::uint32_t begin() const { return begin_; }
    std::uint32_t end() const { return begin_ + static_cast<std::uint32_t>(bytes_.size()); }
    // The address is first passed through physical_address, so what counts is where that puts it;
    // the same check form as Bytes::has keeps a + length from wrapping.
    bool contains(std::uint32_t address, std::uint64_t length) const {
        const std::uint32_t a = physical_address(address);
        return a >= begin_ && a <= end() && length <= end() - a;
    }
    void require(std::uint32_t address, std::uint64_t length, const std::string &what) const {
        if (!contains(address, length))
            fail(what + " at " + hex(address) + " (" + std::to_string(length) +
                 " bytes) lies outside the image " + hex(begin_) + "-" + hex(end()));
    }
    // These reads do no check of their own: callers call contains or require first for the whole
    // span they read.
    std::uint32_t u32(std::uint32_t address) const {
        const std::size_t at = physical_address(address) - begin_;
        return std::uint32_t{bytes_[at]} | std::uint32_t{bytes_[at + 1]} << 8 |
               std::uint32_t{bytes_[at + 2]} << 16 | std::uint32_t{bytes_[at + 3]} << 24;
    }
    std::uint16_t u16(std::uint32_t address) const {
        const std::size_t at = physical_address(address) - begin_;
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::uint8_t u8(std::uint32_t address) const {
        return bytes_[physical_address(address) - begin_];
    }
    // A zero-terminated name that must end inside the image.
    std::string string(std::uint32_t address, const std::string &what) const {
        require(address, 1, what);
        std::string text;
        // The scan runs to the image's end rather than a fixed length, so a name may be any length
        // as long as its zero byte lies inside.
        for (std::uint32_t a = physical_address(address); a < end(); ++a) {
            const std::uint8_t c = u8(a);
            if (c == 0)
                return text;
            text.push_back(static_cast<char>(c));
        }
        fail(what + " at " + hex(address) + " has no zero byte inside the image");
    }

  private:
    std::uint32_t begin_;
    std::span<const std::uint8_t> bytes_;
};

// A loadable program header's file offset, address, file size and memory size; memory bytes past
// filesz are zero fill.
struct Segment {
    std::uint32_t offset, vaddr, filesz, memsz;
};

// What a file of another ELF type is, and what to do about it: the device's own relocatable
// format is what a homebrew toolchain often makes by default.
struct ElfType {
    std::uint16_t type;
    std::string_view what;
};

constexpr ElfType kOtherTypes[] = {
    {1, "an object file, not yet linked"},
    {3, "a shared object or position-independent executable"},
    {0xFFA0, "a relocatable module in the device's own format, which its loader places at an "
             "address of its choosing"},
};

// For type 0xFFA0 this gives "type 65440 (0xFFA0) is a relocatable module ..."; a type not listed
// in kOtherTypes gets only its number.
std::string not_executable(std::uint16_t type) {
    const std::string number = "type " + std::to_string(type) + " (" + hex16(type) + ")";
    const auto known = std::find_if(std::begin(kOtherTypes), std::end(kOtherTypes),
                                    [type](const ElfType &t) { return t.type == type; });
    return "not an executable ELF file: " + number +
           (known == std::end(kOtherTypes) ? "" : " is " + std::string(known->what)) +
           "; the handheld runs executables linked at a fixed address (type 2), as "
           "startup/module.ld links them (docs/own-module.md)";
}

// Order matters: the magic comes before the length check so a short non-ELF file gets the plainer
// message, the 52-byte check comes before any field is read, and the type comes last so only a
// 32-bit little-endian MIPS file is told about its type.
void check_header(const Bytes &file) {
    if (!has_elf_magic(file.span()))
        fail(std::string(kNoElfMagic));
    if (!file.has(0, kElfHeaderSize))
        fail("truncated ELF header: the file has " + std::to_string(file.size()) + " bytes");
    if (file.u8(4) != 1)
        fail("not a 32-bit ELF file (class " + std::to_string(file.u8(4)) + ")");
    if (file.u8(5) != 1)
        fail("not a little-endian ELF file (data encoding " + std::to_string(file.u8(5)) + ")");
    if (file.u16(18) != kElfMachineMips)
        fail("not a MIPS ELF file (machine " + std::to_string(file.u16(18)) + ")");
    if (file.u16(16) != kElfTypeExecutable)
        fail(not_executable(file.u16(16)));
}

// Reads e_phoff, e_phentsize and e_phnum from their ELF32 offsets; entries longer than 32 bytes
// are accepted and stepped over by their stated size.
std::vector<Segment> read_segments(const Bytes &file) {
    const std::uint32_t phoff = file.u32(28);
    const std::uint16_t phentsize = file.u16(42);
    const std::uint16_t phnum = file.u16(44);
    if (phnum == 0)
        fail("no program headers: nothing to load");
    if (phentsize < kProgramHeaderSize)
        fail("program header entries of " + std::to_string(phentsize) + " bytes, expected 32");
    // The product is taken in 64 bits, so even 65535 entries of 65535 bytes cannot wrap.
    if (!file.has(phoff, std::uint64_t{phentsize} * phnum))
        fail("program headers past the end of the file");
    std::vector<Segment> segments;
    for (std::uint16_t i = 0; i < phnum; ++i) {
        const std::size_t at = phoff + std::size_t{phentsize} * i;
        // Only loadable headers matter; the others are skipped without any check.
        if (file.u32(at) != kProgramLoad)
            continue;
        const Segment s{file.u32(at + 4), file.u32(at + 8), file.u32(at + 16), file.u32(at + 20)};
        const std::string which = "segment " + std::to_string(i);
        if (!file.has(s.offset, s.filesz))
            fail(which + " (" + std::to_string(s.filesz) + " bytes at file offset " +
                 std::to_string(s.offset) + ") runs past the end of the file (" +
                 std::to_string(file.size()) + " bytes)");
        if (s.filesz > s.memsz)
            fail(which + " holds more file bytes than memory bytes");
        // memsz > kRamEnd - vaddr says vaddr + memsz > kRamEnd without forming the sum, which
        // could wrap past 32 bits.
        if (s.vaddr < kRamBase || s.vaddr > kRamEnd || s.memsz > kRamEnd - s.vaddr)
            fail(which + " at " + hex(s.vaddr) + "-" + hex(s.vaddr + s.memsz) +
                 " lies outside user RAM " + hex(kRamBase) + "-" + hex(kRamEnd));
        // A segment with no memory bytes is checked but not kept, so it cannot widen the image
        // span.
        if (s.memsz > 0)
            segments.push_back(s);
    }
    if (segments.empty())
        fail("no loadable segment");
    return segments;
}

// Section headers are optional here: with none the list is empty, and read_record then reports the
// missing module record.
std::vector<Section> read_sections(const Bytes &file) {
    const std::uint32_t shoff = file.u32(32);
    const std::uint16_t shentsize = file.u16(46);
    const std::uint16_t shnum = file.u16(48);
    const std::uint16_t shstrndx = file.u16(50);
    if (shnum == 0)
        return {};
    if (shentsize < kSectionHeaderSize)
        fail("section header entries of " + std::to_string(shentsize) + " bytes, expected 40");
    if (!file.has(shoff, std::uint64_t{shentsize} * shnum))
        fail("section headers past the end of the file");
    if (shstrndx >= shnum)
        fail("section name table index " + std::to_string(shstrndx) + " out of range");
    const std::size_t names_header = shoff + std::size_t{shentsize} * shstrndx;
    const std::uint32_t names_offset = file.u32(names_header + 16);
    const std::uint32_t names_size = file.u32(names_header + 20);
    if (!file.has(names_offset, names_size))
        fail("section name table past the end of the file");
    std::vector<Section> sections;
    for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::size_t at = shoff + std::size_t{shentsize} * i;
        Section s;
        const std::uint32_t name = file.u32(at);
        s.type = file.u32(at + 4);
        s.address = file.u32(at + 12);
        s.offset = file.u32(at + 16);
        s.size = file.u32(at + 20);
        // Index 0 is the null section: its name 0 passes even when the name table is empty, and
        // its name stays empty.
        if (name >= names_size && !(i == 0 && name == 0))
            fail("section " + std::to_string(i) + "'s name lies outside the name table");
        if (i != 0) {
            // Here name < names_size, so the scan starts inside the name table and stops at its
            // end; a name that reaches the end with no zero byte is refused.
            std::size_t end = names_offset + name;
            const std::size_t limit = std::size_t{names_offset} + names_size;
            while (end < limit && file.u8(end) != 0)
                ++end;
            if (end == limit)
                fail("section " + std::to_string(i) + "'s name has no zero byte");
            s.name.assign(reinterpret_cast<const char *>(file.span().data()) + names_offset + name,
                          end - (names_offset + name));
        }
        sections.push_back(std::move(s));
    }
    return sections;
}

// Finds the record by its section name, then reads it at the section's address in the placed image
// rather than at its file offset, so it is read as it lies in memory.
ModuleRecord read_record(const Image &image, const std::vector<Section> &sections) {
    const auto found = std::find_if(sections.begin(), sections.end(),
                                    [](const Section &s) { return s.name == kModuleInfoSection; });
    if (found == sections.end())
        fail("no module record: the file has no section " + std::string(kModuleInfoSection));
    if (found->size < kModuleRecordSize)
        fail("the module record's section holds " + std::to_string(found->size) +
             " bytes, fewer than the record's 52");
    if (!image.contains(found->address, kModuleRecordSize))
        fail("the module record at " + hex(found->address) + " lies outside the image");
    // Layout: attribute at 0, minor and major version at 2 and 3, the name in bytes 4 to 31, then
    // gp, the export table bounds and the import table bounds at 32 to 48.
    ModuleRecord r;
    const std::uint32_t a = found->address;
    r.address = a;
    r.attribute = image.u16(a);
    r.version_minor = image.u8(a + 2);
    r.version_major = image.u8(a + 3);
    // The name field and the terminal byte after it: the name must end within them.
    std::uint32_t length = 0;
    while (length < 28 && image.u8(a + 4 + length) != 0)
        ++length;
    if (length == 28)
        fail("the module name has no zero byte inside the record");
    for (std::uint32_t i = 0; i < length; ++i)
        r.name.push_back(static_cast<char>(image.u8(a + 4 + i)));
    r.gp = image.u32(a + 32);
    r.ent_top = image.u32(a + 36);
    r.ent_end = image.u32(a + 40);
    r.stub_top = image.u32(a + 44);
    r.stub_end = image.u32(a + 48);
    // top > end is refused before the subtraction, which would otherwise wrap to a huge length.
    if (r.ent_top > r.ent_end || !image.contains(r.ent_top, r.ent_end - r.ent_top))
        fail("the export table's bounds " + hex(r.ent_top) + "-" + hex(r.ent_end) +
             " lie outside the image");
    if (r.stub_top > r.stub_end || !image.contains(r.stub_top, r.stub_end - r.stub_top))
        fail("the import table's bounds " + hex(r.stub_top) + "-" + hex(r.stub_end) +
             " lie outside the image");
    return r;
}

// Each record is followed by the next, at its own word count; a record shorter than 4 words or
// longer than what is left is refused, so the walk always moves forward and stops at or before
// ent_end.
std::vector<ModuleExport> read_exports(const Image &image, const ModuleRecord &r) {
    std::vector<ModuleExport> libraries;
    for (std::uint32_t at = r.ent_top; at < r.ent_end;) {
        if (r.ent_end - at < kExportRecordWords * 4)
            fail("the export record at " + hex(at) + " runs past the end of the export table");
        ModuleExport lib;
        lib.record = at;
        const std::uint32_t name = image.u32(at);
        lib.version = image.u16(at + 4);
        lib.attribute = image.u16(at + 6);
        const std::uint32_t words = image.u8(at + 8);
        const std::uint32_t variables = image.u8(at + 9);
        const std::uint32_t functions = image.u16(at + 10);
        const std::uint32_t table = image.u32(at + 12);
        if (words < kExportRecordWords || words * 4 > r.ent_end - at)
            fail("the export record at " + hex(at) + " has a bad length of " +
                 std::to_string(words) + " words");
        // A record whose name address is 0 has no name: it holds the module's own system entries,
        // where parse_module looks for the start entry.
        if (name != 0)
            lib.name = image.string(name, "the export library name");
        // The entry table holds all NIDs first, then all addresses, with functions before
        // variables. With 2 functions and 1 variable, count is 3: NIDs at table+0, +4 and +8,
        // addresses at +12, +16 and +20, and entry 2 is the variable.
        const std::uint32_t count = variables + functions;
        image.require(table, std::uint64_t{count} * 8, "the export entry table");
        for (std::uint32_t i = 0; i < count; ++i)
            lib.entries.push_back(
                {image.u32(table + 4 * i), image.u32(table + 4 * (count + i)), i >= functions});
        libraries.push_back(std::move(lib));
        at += words * 4;
    }
    return libraries;
}

// Walks the import table the same way as read_exports; the record's word count is checked before
// its name or tables are read.
std::vector<ModuleImport> read_imports(const Image &image, const ModuleRecord &r) {
    std::vector<ModuleImport> libraries;
    for (std::uint32_t at = r.stub_top; at < r.stub_end;) {
        if (r.stub_end - at < kImportRecordWords * 4)
            fail("the import record at " + hex(at) + " runs past the end of the import table");
        ModuleImport lib;
        lib.record = at;
        const std::uint32_t words = image.u8(at + 8);
        if (words < kImportRecordWords || words * 4 > r.stub_end - at)
            fail("the import record at " + hex(at) + " has a bad length of " +
                 std::to_string(words) + " words, expected 5");
        lib.name = image.string(image.u32(at), "the import record at " + hex(at) + "'s name");
        lib.version = image.u16(at + 4);
        lib.attribute = image.u16(at + 6);
        const std::uint32_t variables = image.u8(at + 9);
        const std::uint32_t functions = image.u16(at + 10);
        lib.nid_table = image.u32(at + 12);
        lib.stub_table = image.u32(at + 16);
        // Only functions are taken; a record that names any variable is refused.
        if (variables != 0)
            fail("the import record for " + printable(lib.name) + " imports " +
                 std::to_string(variables) + " variables; the system exports none");
        image.require(lib.nid_table, std::uint64_t{functions} * 4,
                      "the NID table of " + printable(lib.name));
        image.require(lib.stub_table, std::uint64_t{functions} * kStubSize,
                      "the stub table of " + printable(lib.name));
        if ((lib.stub_table & 3u) != 0)
            fail("the stub table of " + printable(lib.name) + " at " + hex(lib.stub_table) +
                 " is not word-aligned");
        // Each function has one NID word and one 8-byte stub, in the same order: function i's stub
        // is at stub_table + 8*i, stored as physical_address gives it.
        for (std::uint32_t i = 0; i < functions; ++i)
            lib.functions.push_back(
                {image.u32(lib.nid_table + 4 * i), physical_address(lib.stub_table + 8 * i)});
        libraries.push_back(std::move(lib));
        at += words * 4;
    }
    return libraries;
}

} // namespace

ModuleFile parse_module(std::span<const std::uint8_t> bytes) {
    const Bytes file(bytes);
    check_header(file);
    const std::vector<Segment> segments = read_segments(file);

    ModuleFile module;
    module.elf_entry = file.u32(24);
    // The image spans from the lowest segment start to the highest segment end, and gaps and each
    // part past filesz stay zero: segments at 0x08804000 (0x100 bytes) and 0x08805000 (0x20 bytes)
    // give a 0x1020-byte image.
    module.image_begin = segments.front().vaddr;
    module.image_end = segments.front().vaddr + segments.front().memsz;
    for (const Segment &s : segments) {
        module.image_begin = std::min(module.image_begin, s.vaddr);
        module.image_end = std::max(module.image_end, s.vaddr + s.memsz);
    }
    module.image.assign(module.image_end - module.image_begin, 0);
    // read_segments checked each offset and size against the file, and each segment lies inside
    // the span, so these copies stay in bounds; where segments overlap, the later one's bytes win.
    for (const Segment &s : segments)
        std::copy_n(bytes.begin() + s.offset, s.filesz,
                    module.image.begin() + (s.vaddr - module.image_begin));

    // Sections come after the image because the record is read from the image at a section's
    // address.
    module.sections = read_sections(file);
    const Image image(module.image_begin, module.image);
    module.record = read_record(image, module.sections);
    module.exports = read_exports(image, module.record);
    module.imports = read_imports(image, module.record);

    // Only a function entry with that NID in a nameless export counts; when several match, the
    // last one wins.
    bool found = false;
    for (const ModuleExport &lib : module.exports)
        for (const ExportEntry &e : lib.entries)
            if (lib.name.empty() && !e.variable && e.nid == kStartEntryNid) {
                module.start_entry = e.address;
                found = true;
            }
    if (!found)
        fail("no start entry (NID 0xD632ACDB) in the export table");
    image.require(module.start_entry, 4, "the start entry");

    // The bounds start inverted so the first stub sets both; with no imported functions the range
    // stays empty and is set to 0-0.
    module.stub_begin = module.image_end;
    module.stub_end = module.image_begin;
    for (const ModuleImport &lib : module.imports)
        for (const ImportedFunction &f : lib.functions) {
            module.stub_begin = std::min(module.stub_begin, f.stub);
            module.stub_end = std::max(module.stub_end, f.stub + kStubSize);
        }
    if (module.stub_begin >= module.stub_end)
        module.stub_begin = module.stub_end = 0;
    return module;
}

bool has_elf_magic(std::span<const std::uint8_t> head) {
    return head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' &&
           head[3] == 'F';
}

void check_module_start(const std::filesystem::path &name, std::span<const std::uint8_t> head,
                        std::uint64_t size) {
    if (!has_elf_magic(head))
        throw LoadError(name.string() + ": " + std::string(kNoElfMagic));
    if (size > kModuleFileLimit)
        throw LoadError(name.string() + ": " +
                        more_than_any(size, "module file", kModuleFileLimit));
}

ModuleFile read_module(const std::filesystem::path &path) {
    const std::vector<std::uint8_t> bytes = read_file_bytes(
        path, "the module file ", kModuleFileLimit,
        [&path](std::span<const std::uint8_t> head, std::optional<std::uint64_t> size) {
            // An unknown size passes here as 0, which passes the size check; read_file_bytes's own
            // limit still ends the read.
            check_module_start(path, head, size.value_or(0));
        });
    // Parse errors lack the path, so it is put in front here; read errors already name the file.
    try {
        return parse_module(bytes);
    } catch (const LoadError &e) {
        throw LoadError(path.string() + ": " + e.what());
    }
}

} // namespace zelvo
