// The package of the real module, and the pbp tool as a user runs it.
#include <algorithm>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include "tests/module/elf_file.h"
#include "tests/tools/pbp_test_support.h"
#include "tools/pbp/icon.h"
#include "tools/pbp/package.h"

namespace {

using namespace pbp_test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A reader of our own, apart from the tool's: checks the header and slices the parts.
struct ReadBack {
    // The header's eight part offsets, plus the file size as a ninth, so part i spans offsets[i]
    // to offsets[i + 1].
    std::vector<std::uint32_t> offsets;
    // The parts in header order; fewer than eight when the offset table is inconsistent.
    std::vector<Bytes> parts;
};

// The header is 40 bytes: four of magic, four of version, then eight little-endian 32-bit offsets.
ReadBack read_back(const Bytes &bytes) {
    ReadBack out;
    EXPECT_GE(bytes.size(), 40u);
    // An empty result makes the callers' ASSERT_EQ on the part count fail instead of reading past
    // the buffer.
    if (bytes.size() < 40)
        return out;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x00, 0x50, 0x42, 0x50}));
    EXPECT_EQ(le32(bytes, 4), 0x00010000u);
    for (std::size_t i = 0; i < 8; ++i)
        out.offsets.push_back(le32(bytes, 8 + 4 * i));
    // The appended size lets the last part, DATA.PSAR, run to the end of the file like the others.
    out.offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(out.offsets[0], 40u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_LE(out.offsets[i], out.offsets[i + 1]) << "part " << i;
        // Stops at the first offset that goes backwards or past the end, so no slice leaves the
        // buffer; the parts before it are kept.
        if (out.offsets[i] > out.offsets[i + 1] || out.offsets[i + 1] > bytes.size())
            return out;
        out.parts.emplace_back(bytes.begin() + out.offsets[i], bytes.begin() + out.offsets[i + 1]);
    }
    return out;
}

// DATA.PSP must start at a multiple of this, and ICON0.PNG may carry less padding than this after
// its IEND.
constexpr std::uint32_t data_psp_alignment = 64;

// Where a PNG's IEND chunk ends, found by walking its chunks; 0 when there is none.
std::size_t png_end(const Bytes &png) {
    // Starts after the 8-byte PNG signature; each chunk is 4 bytes of length, 4 of type, the data
    // and a 4-byte CRC, hence 12 plus the length.
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        // Chunk lengths are big-endian.
        const std::uint32_t length = static_cast<std::uint32_t>(png[at]) << 24 | png[at + 1] << 16 |
                                     png[at + 2] << 8 | png[at + 3];
        const bool iend =
            Bytes(png.begin() + at + 4, png.begin() + at + 8) == Bytes{'I', 'E', 'N', 'D'};
        // Example: IEND has no data, so an IEND chunk at offset 100 ends at 112.
        at += 12 + std::size_t{length};
        if (iend)
            return at <= png.size() ? at : 0;
    }
    // Reached when no IEND is found or a chunk's length carries it past the end.
    return 0;
}

// An icon's pixels as libpng decodes them, RGB; empty (and a failure) unless it is a PNG of the
// icon's size.
Bytes icon_pixels(std::span<const std::uint8_t> png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        ADD_FAILURE() << image.message;
        return {};
    }
    // The format is set between the two reads so the output is three bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    // A wrong size is recorded but the decode still goes on.
    EXPECT_EQ(image.width, static_cast<png_uint_32>(zelvo::pbp::icon_width));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(zelvo::pbp::icon_height));
    // PNG_IMAGE_SIZE depends on the format, so it must come after the line above: 144 x 80 RGB
    // gives 34,560 bytes.
    Bytes rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks libpng for rows packed one after another.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << image.message;
        return {};
    }
    return rgb;
}

// The package as the launcher needs it: our PARAM.SFO, a 144 x 80 PNG, zeros up to DATA.PSP at
// a 64-byte boundary, the module, nothing else.
void expect_our_package(const Bytes &package, const Bytes &module) {
    const ReadBack back = read_back(package);
    // ASSERT ends the check here when read_back found a bad offset table.
    ASSERT_EQ(back.parts.size(), 8u);
    EXPECT_EQ(back.parts[0], expected_param_sfo());

    const Bytes &icon = back.parts[1];
    ASSERT_GE(icon.size(), 24u);
    EXPECT_EQ(Bytes(icon.begin(), icon.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // Bytes 8 to 11 are IHDR's length, 12 to 15 its type.
    EXPECT_EQ(Bytes(icon.begin() + 12, icon.begin() + 16), (Bytes{'I', 'H', 'D', 'R'}));
    // IHDR's width and height, big-endian.
    EXPECT_EQ(Bytes(icon.begin() + 16, icon.begin() + 24), (Bytes{0, 0, 0, 144, 0, 0, 0, 80}));

    // offsets[6] is where DATA.PSP starts.
    EXPECT_EQ(back.offsets[6] % data_psp_alignment, 0u) << "DATA.PSP at " << back.offsets[6];
    const std::size_t png_size = png_end(icon);
    ASSERT_NE(png_size, 0u) << "ICON0.PNG has no IEND chunk";
    // With the parts between them empty, the padding is what lies between IEND's end and DATA.PSP:
    // a PNG ending at package offset 1000 is followed by 24 zero bytes to reach 1024.
    EXPECT_LT(icon.size() - png_size, data_psp_alignment) << "more padding than alignment needs";
    EXPECT_TRUE(std::all_of(icon.begin() + static_cast<std::ptrdiff_t>(png_size), icon.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "the padding after IEND is not all zeros";

    // ICON1.PMF, PIC0.PNG, PIC1.PNG, SND0.AT3 and DATA.PSAR are all empty, that is, their offsets
    // equal the next one.
    for (std::size_t absent : {2, 3, 4, 5, 7})
        EXPECT_TRUE(back.parts[absent].empty()) << "part " << absent;
    // Comparing with == inside EXPECT_TRUE reports only the message, not both byte vectors.
    EXPECT_TRUE(back.parts[6] == module) << "DATA.PSP differs from the module file";

    // And the tool's own reader agrees.
    const auto read = zelvo::pbp::Package::parse(package);
    EXPECT_EQ(read.param_sfo().string_value("TITLE"), "Zelvorandikast");
    EXPECT_EQ(read.param_sfo().serialize(), expected_param_sfo());
    const auto data = read.data_psp();
    EXPECT_TRUE(Bytes(data.begin(), data.end()) == module);
    const auto offsets = read.offsets();
    // end() - 1 drops the file size that read_back appended.
    EXPECT_EQ(std::vector<std::uint32_t>(offsets.begin(), offsets.end()),
              std::vector<std::uint32_t>(back.offsets.begin(), back.offsets.end() - 1));
}

// The line `pbp --list` gives a key, its value after " = ".
std::string listed_value(const std::string &listing, const std::string &key) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find(" = ");
        if (equals == std::string::npos)
            continue;
        // The key is the text between the leading spaces and " = ", trailing spaces removed: "
        // TITLE          = \"X\"" gives TITLE; the search back starts on the space at equals and
        // skips it.
        const auto start = line.find_first_not_of(' ');
        const auto end = line.find_last_not_of(' ', equals);
        if (line.substr(start, end + 1 - start) == key)
            return line.substr(equals + 3);
    }
    // A text no real value matches, so the caller's EXPECT_EQ fails and names the missing key.
    return "(" + key + " not listed)";
}

// The offset and size `pbp --list` gives a part, from its line "NAME 0xOFFSET SIZE ...".
std::pair<std::uint64_t, std::uint64_t> listed_part(const std::string &listing,
                                                    const std::string &name) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word, offset;
        std::uint64_t size = 0;
        // Only a line whose first word is the name and whose second starts with "0x" counts:
        // "DATA.PSP 0x1040 1008" gives offset 4160 and size 1008.
        if (words >> word && word == name && words >> offset >> size && offset.starts_with("0x"))
            return {std::stoull(offset.substr(2), nullptr, 16), size};
    }
    ADD_FAILURE() << name << " not listed";
    // All-ones values match no real offset or size, so the caller's comparisons fail as well.
    return {~0ull, ~0ull};
}

// DATA.PSP is the module file stripped by the device build (tests/module checks that it is).
TEST(RealPackage, HoldsTheModuleItsKeysAndItsIcon) {
    // Both paths are fixed when the test is built.
    const fs::path module_path = ZELVO_DATA_PSP_FILE;
    const fs::path package_path = ZELVO_EBOOT_FILE;
    ASSERT_TRUE(fs::exists(module_path))
        << "no stripped module at " << module_path << ": the device build makes it";
    ASSERT_TRUE(fs::exists(package_path))
        << "no package at " << package_path << ": the `eboot` target makes it";
    expect_our_package(read_file(package_path), read_file(module_path));
}

// A loader that uses DATA.PSP where it lies in the package finds the segment as aligned as in
// the module file.
TEST(RealPackage, KeepsTheSegmentAlignedInsideThePackage) {
    const Bytes package = read_file(ZELVO_EBOOT_FILE);
    // DATA.PSP's offset is the seventh table entry, at byte 8 + 4 x 6 = 32.
    const std::uint32_t data_psp_at = le32(package, 8 + 4 * 6);
    const module_test::ElfFile module(ZELVO_DATA_PSP_FILE);
    ASSERT_EQ(module.segments().size(), 1u);
    const module_test::ElfSegment &load = module.segments()[0];
    ASSERT_NE(load.align, 0u);
    // 64 must be a multiple of the segment's alignment, so a start aligned to 64 keeps the segment
    // aligned too.
    EXPECT_EQ(data_psp_alignment % load.align, 0u) << "a segment aligned to " << load.align;
    // The segment's file offset and address must agree modulo its alignment once the package
    // offset is added: align 16, DATA.PSP at 4160, offset 64 and address 0x10000 give 4224 % 16 =
    // 0 on both sides.
    EXPECT_EQ((data_psp_at + load.offset) % load.align, load.vaddr % load.align);
}

// The icon as the launcher reads it, with the padding after IEND: libpng decodes the same
// pixels that were drawn.
TEST(RealPackage, IconDecodesWithThePaddingAfterIt) {
    const ReadBack back = read_back(read_file(ZELVO_EBOOT_FILE));
    ASSERT_EQ(back.parts.size(), 8u);
    const Bytes &icon = back.parts[1];
    // Without padding this test would not show that trailing zeros leave the decoded icon
    // unchanged.
    ASSERT_GT(icon.size(), png_end(icon)) << "no padding after the icon to test with";
    EXPECT_TRUE(icon_pixels(icon) == zelvo::pbp::draw_icon())
        << "the decoded icon differs from the drawn one";
}

// Before, with the segment at a 64 KiB boundary of the module file, DATA.PSP was 89,548 bytes
// and EBOOT.PBP about 90 KB. KB as 1000 bytes.
TEST(RealPackage, StaysWithinItsSizeCeilings) {
    const Bytes package = read_file(ZELVO_EBOOT_FILE);
    const ReadBack back = read_back(package);
    ASSERT_EQ(back.parts.size(), 8u);
    // Limits on DATA.PSP and the whole package, in bytes.
    EXPECT_LE(back.parts[6].size(), 20'000u) << "DATA.PSP";
    EXPECT_LE(package.size(), 28'000u) << "EBOOT.PBP";
}

TEST(RealPackage, ListShowsTheTitle) {
    ASSERT_TRUE(fs::exists(ZELVO_EBOOT_FILE)) << "no package at " << ZELVO_EBOOT_FILE;
    const auto run = run_pbp({"--list", ZELVO_EBOOT_FILE});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(listed_value(run.output, "TITLE"), "\"Zelvorandikast\"");
}

Bytes small_module() {
    // The ELF identification bytes (magic, 32-bit class, little-endian, version 1) followed by
    // 1000 filler bytes that vary, so a module copied with a shifted or lost byte differs.
    Bytes module = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    for (int i = 0; i < 1000; ++i)
        module.push_back(static_cast<std::uint8_t>(i ^ (i >> 3)));
    return module;
}

TEST(PbpTool, CreateMakesOurPackageFromAModuleFile) {
    const TempDir dir;
    write_file(dir / "module.elf", small_module());
    const auto run =
        run_pbp({"--create", (dir / "EBOOT.PBP").string(), (dir / "module.elf").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    expect_our_package(read_file(dir / "EBOOT.PBP"), small_module());
    // Nothing but the module and the package is left in the folder.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    // Sorted, so the order the directory is iterated in does not matter.
    EXPECT_EQ(names, (std::vector<std::string>{"EBOOT.PBP", "module.elf"}));
}

TEST(PbpTool, ListShowsEveryPartAndKey) {
    const TempDir dir;
    write_file(dir / "module.elf", small_module());
    ASSERT_EQ(
        run_pbp({"--create", (dir / "EBOOT.PBP").string(), (dir / "module.elf").string()}).status,
        0);
    const auto run = run_pbp({"--list", (dir / "EBOOT.PBP").string()});
    ASSERT_EQ(run.status, 0) << run.output;

    // Integers are listed in decimal and hex, strings in quotes.
    const std::pair<const char *, const char *> keys[] = {
        {"BOOTABLE", "1 (0x00000001)"},       {"CATEGORY", "\"MG\""},
        {"PARENTAL_LEVEL", "1 (0x00000001)"}, {"PSP_SYSTEM_VER", "\"1.00\""},
        {"REGION", "32768 (0x00008000)"},     {"TITLE", "\"Zelvorandikast\""},
    };
    for (const auto &[key, value] : keys)
        EXPECT_EQ(listed_value(run.output, key), value);

    const ReadBack back = read_back(read_file(dir / "EBOOT.PBP"));
    ASSERT_EQ(back.parts.size(), 8u);
    const char *names[] = {"PARAM.SFO", "ICON0.PNG", "ICON1.PMF", "PIC0.PNG",
                           "PIC1.PNG",  "SND0.AT3",  "DATA.PSP",  "DATA.PSAR"};
    // Each part's listed offset and size must match what the separate reader found in the header.
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(names[i]);
        const auto [offset, size] = listed_part(run.output, names[i]);
        EXPECT_EQ(offset, back.offsets[i]);
        EXPECT_EQ(size, back.parts[i].size());
    }
}

// A module of one's own: its title in PARAM.SFO, and as its icon a PNG of its own (here one drawn
// by --icon with that title), listed as they are.
TEST(PbpTool, CreatesAPackageWithItsOwnTitleAndIcon) {
    const TempDir dir;
    write_file(dir / "module.elf", small_module());
    const std::string title = "M\xC3\xBAsica de bolsillo"; // UTF-8, as the launcher shows it
    const auto drawn = run_pbp({"--icon", (dir / "icon0.png").string(), "--title", title});
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    const Bytes icon = read_file(dir / "icon0.png");
    // The icon is decoded and compared with the drawing for this title and with the project's own.
    const Bytes rgb = icon_pixels(icon);
    EXPECT_TRUE(rgb == zelvo::pbp::draw_icon(title)) << "the icon is not the title's";
    EXPECT_FALSE(rgb == zelvo::pbp::draw_icon()) << "the icon is this project's";

    const auto run =
        run_pbp({"--create", (dir / "EBOOT.PBP").string(), (dir / "module.elf").string(), "--title",
                 title, "--icon0", (dir / "icon0.png").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto package = zelvo::pbp::Package::load(dir / "EBOOT.PBP");
    EXPECT_EQ(package.param_sfo().string_value("TITLE"), title);
    const auto icon0 = package.part(zelvo::pbp::Part::Icon0);
    // The package may pad ICON0.PNG after its IEND, so the file only has to be a prefix of the
    // part.
    ASSERT_GE(icon0.size(), icon.size());
    EXPECT_TRUE(std::equal(icon.begin(), icon.end(), icon0.begin())) << "ICON0.PNG is not the file";
    EXPECT_TRUE(std::ranges::equal(package.data_psp(), small_module()));

    const auto listed = run_pbp({"--list", (dir / "EBOOT.PBP").string()});
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed_value(listed.output, "TITLE"), "\"" + title + "\"");
    EXPECT_THAT(listed.output, HasSubstr("\nICON0.PNG: 144 x 80 pixels\n"));
}

// The longest title the field holds, and a title given alone: the package's icon shows it.
TEST(PbpTool, ATitleAloneIsDrawnAsTheIcon) {
    const TempDir dir;
    write_file(dir / "module.elf", small_module());
    // 127 bytes, the field's limit; the TitleTooLong case shows 128 is refused.
    const std::string longest(127, 'x');
    ASSERT_EQ(run_pbp({"--create", (dir / "EBOOT.PBP").string(), (dir / "module.elf").string(),
                       "--title", longest})
                  .status,
              0);
    const auto package = zelvo::pbp::Package::load(dir / "EBOOT.PBP");
    EXPECT_EQ(package.param_sfo().string_value("TITLE"), longest);
    EXPECT_TRUE(icon_pixels(package.part(zelvo::pbp::Part::Icon0)) ==
                zelvo::pbp::draw_icon(longest));
}

// Keys and values come from the file: control characters in them are shown escaped, never sent
// to the terminal.
TEST(PbpTool, ListEscapesControlCharacters) {
    const TempDir dir;
    zelvo::pbp::Package::Parts parts;
    // Only DATA.PSP is filled in; every other part stays empty.
    parts[static_cast<std::size_t>(zelvo::pbp::Part::DataPsp)] = small_module();
    const zelvo::pbp::Package package(
        zelvo::pbp::ParamSfo({{"\x1b[2J", 1u, 4}, {"TITLE", "\x1b]0;pwned\x07", 16}}), parts);
    write_file(dir / "EBOOT.PBP", package.serialize());
    const auto run = run_pbp({"--list", (dir / "EBOOT.PBP").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    // No raw escape or bell byte reaches the output.
    EXPECT_EQ(run.output.find_first_of("\x1b\x07"), std::string::npos) << run.output;
    // The key's escape byte appears as \x1B, and the key is padded to the column the other keys
    // use.
    EXPECT_THAT(run.output, HasSubstr("\n  \\x1B[2J         = 1 (0x00000001)\n"));
    EXPECT_EQ(listed_value(run.output, "TITLE"), "\"\\x1B]0;pwned\\x07\"");
}

TEST(PbpTool, ExtractWritesThePartsThatArePresent) {
    const TempDir dir;
    write_file(dir / "module.elf", small_module());
    ASSERT_EQ(
        run_pbp({"--create", (dir / "EBOOT.PBP").string(), (dir / "module.elf").string()}).status,
        0);
    const auto run = run_pbp({"--extract", (dir / "EBOOT.PBP").string(), (dir / "out").string()});
    ASSERT_EQ(run.status, 0) << run.output;

    const ReadBack back = read_back(read_file(dir / "EBOOT.PBP"));
    ASSERT_EQ(back.parts.size(), 8u);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir / "out"))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    // Only the three parts that are not empty are written out.
    EXPECT_EQ(names, (std::vector<std::string>{"DATA.PSP", "ICON0.PNG", "PARAM.SFO"}));
    EXPECT_EQ(read_file(dir / "out" / "PARAM.SFO"), expected_param_sfo());
    EXPECT_EQ(read_file(dir / "out" / "ICON0.PNG"), back.parts[1]);
    EXPECT_TRUE(read_file(dir / "out" / "DATA.PSP") == small_module());
}

TEST(PbpTool, RefusesBadInputWithAMessageAndAFailureStatus) {
    const TempDir dir;
    write_file(dir / "module.elf", small_module());
    write_file(dir / "not_elf.bin", Bytes{'M', 'Z', 0, 0, 1, 2, 3});
    write_file(dir / "short.pbp", Bytes{0x00, 'P', 'B', 'P', 0, 0, 1, 0});
    write_file(dir / "elf.pbp", small_module());
    const std::string missing = (dir / "missing.pbp").string();
    // An 80 x 80 icon for the IconOfAnotherSize case, which needs a PNG of the wrong size.
    ASSERT_EQ(run_pbp({"--icon", (dir / "square.png").string(), "--size", "80"}).status, 0);
    const std::string out = (dir / "out.pbp").string();
    const std::string module = (dir / "module.elf").string();

    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Bad input to a well-formed command fails with status 1; a malformed command line fails with
    // status 2 and a usage message.
    const Case cases[] = {
        {"ModuleNotElf",
         {"--create", (dir / "out.pbp").string(), (dir / "not_elf.bin").string()},
         1,
         "pbp: the module is not an ELF file (it starts with 4D 5A 00 00)"},
        {"ModuleMissing",
         {"--create", (dir / "out.pbp").string(), (dir / "nothing.elf").string()},
         1,
         "pbp: cannot open " + (dir / "nothing.elf").string()},
        {"ListMissing", {"--list", missing}, 1, "pbp: cannot open " + missing},
        {"ListTruncated",
         {"--list", (dir / "short.pbp").string()},
         1,
         "pbp: " + (dir / "short.pbp").string() + ": truncated header: 8 bytes"},
        {"ListElf", {"--list", (dir / "elf.pbp").string()}, 1, "bad magic 7F 45 4C 46"},
        {"ExtractElf",
         {"--extract", (dir / "elf.pbp").string(), (dir / "x").string()},
         1,
         "not a PBP package"},
        {"NoCommand", {}, 2, "Usage: pbp [OPTIONS]"},
        {"UnknownCommand", {"--pack", "a"}, 2, "pbp: unknown option --pack\n"},
        {"MistypedCommand",
         {"--craete", "a", "b"},
         2,
         "pbp: unknown option --craete: did you mean --create?\n"},
        {"MissingArgument",
         {"--create", (dir / "out.pbp").string()},
         2,
         "pbp: --create: At least 2 required but received 1\n"},
        {"TwoCommands", {"--list", "a", "--icon", "b"}, 2, "excludes"},
        {"TitleAlone", {"--title", "Hello"}, 2, "pbp: nothing to do: give --create"},
        {"TitleWithAControl",
         {"--create", out, module, "--title", "Hello\tthere"},
         1,
         "pbp: --title: the title \"Hello\\x09there\" holds a control character or bytes that "
         "are not UTF-8\n"},
        {"TitleNotUtf8",
         {"--create", out, module, "--title", "M\xFAsica"},
         1,
         "holds a control character or bytes that are not UTF-8"},
        {"TitleEmpty",
         {"--create", out, module, "--title", ""},
         1,
         "pbp: --title: the title is empty"},
        {"TitleTooLong",
         {"--create", out, module, "--title", std::string(128, 'x')},
         1,
         "pbp: --title: the title is 128 bytes long: its field holds at most 127\n"},
        {"IconOfAnotherSize",
         {"--create", out, module, "--icon0", (dir / "square.png").string()},
         1,
         "pbp: --icon0: " + (dir / "square.png").string() +
             " is 80 x 80 pixels: the launcher's icon is 144 x 80\n"},
        {"IconNotAPng",
         {"--create", out, module, "--icon0", module},
         1,
         "pbp: --icon0: " + module + " is not a PNG image: "},
        {"IconMissing",
         {"--create", out, module, "--icon0", missing},
         1,
         "pbp: cannot open " + missing},
        {"IconWithoutCreate",
         {"--icon", (dir / "x.png").string(), "--icon0", (dir / "square.png").string()},
         2,
         "--icon0 requires --create"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_pbp(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        // A substring match lets a message carry more, such as libpng's own reason after "is not a
        // PNG image: ".
        EXPECT_THAT(run.output, HasSubstr(c.message));
    }
    // Failed runs leave nothing behind.
    EXPECT_FALSE(fs::exists(dir / "out.pbp"));
    // "x" is the folder the ExtractElf case would have written to.
    EXPECT_FALSE(fs::exists(dir / "x"));
}

} // namespace
