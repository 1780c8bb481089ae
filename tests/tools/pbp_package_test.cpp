// The PBP container: layout of what we write, every malformed input refused with its message.
#include <algorithm>
#include <functional>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/tools/pbp_test_support.h"
#include "tools/pbp/eboot.h"
#include "tools/pbp/package.h"

namespace {

using namespace pbp_test;
using ::testing::HasSubstr;
using zelvo::pbp::FormatError;
using zelvo::pbp::Package;

// A module stand-in: the ELF magic and some varied bytes; and an icon stand-in.
Bytes fake_module() {
    // The first four bytes are the ELF magic that make_eboot checks for (see
    // RefusesAModuleThatIsNotElf). The next three set the ELF identification's class, byte order
    // and version to 1, which means 32-bit, little-endian, version 1.
    Bytes module = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    // Each byte is i * 37 + 11 cut to eight bits, so neighbours differ (i = 7 gives 270, stored as
    // 14) and a shifted or misplaced copy fails the byte comparisons. With the 8-byte prefix, the
    // module is 308 bytes.
    for (int i = 0; i < 300; ++i)
        module.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    return module;
}

// The PNG signature plus nine text bytes, 17 bytes in all. That is the 17 that padded_icon and the
// unaligned-layout test count on.
Bytes fake_icon() {
    return cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "icon data"});
}

// Every malformed case spoils this exact layout, so the offsets in their messages depend on it.
// PARAM.SFO is 408 bytes at 40, ICON0 is at 448 (0x1C0) and DATA.PSP is at 512 (0x200).
Bytes valid_package() {
    return zelvo::pbp::make_eboot(fake_module(), fake_icon()).serialize();
}

// The header is 4 bytes of magic, 4 of version and eight 4-byte offsets: 4 + 4 + 32 = 40.
constexpr std::size_t sfo_at = 40; // PARAM.SFO follows the header

// Where each of the eight parts starts, read straight from the header.
std::vector<std::uint32_t> header_offsets(const Bytes &bytes) {
    std::vector<std::uint32_t> offsets;
    // The offsets are little-endian at 8 + 4 * i, in part order: PARAM.SFO, ICON0, ICON1, PIC0,
    // PIC1, SND0, DATA.PSP, DATA.PSAR. Index 6 is DATA.PSP.
    for (std::size_t i = 0; i < 8; ++i)
        offsets.push_back(le32(bytes, 8 + 4 * i));
    return offsets;
}

// The reader gives a part as the bytes up to the next part's offset. So ICON0 read back includes
// these 47 zeros, as ReaderGivesBackEveryPart expects.
Bytes padded_icon() {
    // 40 + 408 + 17 bytes, padded to DATA.PSP's offset 512.
    return cat({fake_icon(), Piece::zeros(512 - 465)});
}

TEST(PackageLayout, PartsFollowTheHeaderWithDataPspAtA64ByteBoundary) {
    const Bytes bytes = valid_package();
    const Bytes sfo = expected_param_sfo();
    const Bytes icon = padded_icon();
    const Bytes module = fake_module();

    ASSERT_GE(bytes.size(), 40u);
    // The magic is a zero byte followed by 'P', 'B', 'P'.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x00, 'P', 'B', 'P'}));
    // Read little-endian from bytes 00 00 01 00, as the unaligned test writes them by hand.
    EXPECT_EQ(le32(bytes, 4), 0x00010000u);
    const std::uint32_t icon_at = 40 + sfo.size();
    const std::uint32_t module_at = icon_at + icon.size();
    // 512 is a multiple of 64, so here the padding alone brings DATA.PSP to the boundary.
    ASSERT_EQ(module_at, 512u);
    // PARAM.SFO, ICON0.PNG and the zeros after it, then four absent parts at DATA.PSP's offset,
    // DATA.PSP, DATA.PSAR (absent, at the end).
    const std::vector<std::uint32_t> expected = {
        40,        icon_at,   module_at, module_at,
        module_at, module_at, module_at, static_cast<std::uint32_t>(module_at + module.size())};
    // An absent part shares its offset with the part that follows, so its size is zero.
    EXPECT_EQ(header_offsets(bytes), expected);
    // Nothing follows the module, so DATA.PSAR's offset equals the package's size.
    EXPECT_EQ(bytes.size(), module_at + module.size());
    EXPECT_EQ(Bytes(bytes.begin() + 40, bytes.begin() + icon_at), sfo);
    EXPECT_EQ(Bytes(bytes.begin() + icon_at, bytes.begin() + module_at), icon);
    EXPECT_EQ(Bytes(bytes.begin() + module_at, bytes.end()), module);
}

// The icon's length decides the padding: none when DATA.PSP already falls on a boundary, up to
// 63 bytes when it is one past.
TEST(PackageLayout, PadsTheIconUpToDataPspsAlignment) {
    const struct {
        std::size_t icon_size;
        std::size_t padding;
    } cases[] = {{64, 0}, {63, 1}, {65, 63}, {128, 0}, {1, 63}, {1000, 24}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.icon_size);
        Bytes icon = fake_icon();
        // resize keeps the icon's leading bytes and fills any extra with 0xA5. Sizes below 17 cut
        // into the PNG signature; size 1 keeps only 0x89.
        icon.resize(c.icon_size, 0xA5);
        const Bytes bytes = zelvo::pbp::make_eboot(fake_module(), icon).serialize();
        const std::uint32_t module_at = le32(bytes, 8 + 4 * 6);
        EXPECT_EQ(module_at, 40 + expected_param_sfo().size() + c.icon_size + c.padding);
        EXPECT_EQ(module_at % 64, 0u);
        // Bytes 12 to 15 hold ICON0's offset. Everything from there to DATA.PSP must be the icon
        // followed by exactly the padding zeros.
        EXPECT_EQ(Bytes(bytes.begin() + le32(bytes, 12), bytes.begin() + module_at),
                  cat({icon, Piece::zeros(c.padding)}));
        // Read back, it writes the same bytes.
        EXPECT_EQ(Package::parse(bytes).serialize(), bytes);
    }
}

// Packages written before DATA.PSP was aligned: the icon ends right where DATA.PSP starts, at an
// odd offset. They are read part for part and written back unchanged.
TEST(PackageLayout, ReadsTheUnalignedLayoutOfEarlierPackages) {
    const Bytes sfo = expected_param_sfo();
    const Bytes icon = fake_icon();
    const Bytes module = fake_module();
    // 40 + 408 + 17 = 465.
    const auto module_at = static_cast<std::uint32_t>(40 + sfo.size() + icon.size());
    // This guards the premise: an even value could not show that the reader accepts an offset off
    // the 64-byte boundary.
    ASSERT_EQ(module_at % 2, 1u);
    // The version is written as bytes, not through put_le32. The 32 zeros are the offset slots
    // filled in below.
    Bytes header = cat({{0x00, 'P', 'B', 'P'}, {0x00, 0x00, 0x01, 0x00}, Piece::zeros(32)});
    const std::uint32_t offsets[] = {
        40,        40 + static_cast<std::uint32_t>(sfo.size()),
        module_at, module_at,
        module_at, module_at,
        module_at, module_at + static_cast<std::uint32_t>(module.size())};
    for (std::size_t i = 0; i < 8; ++i)
        put_le32(header, 8 + 4 * i, offsets[i]);
    const Bytes bytes = cat({header, sfo, icon, module});

    const auto package = Package::parse(bytes);
    const auto got_icon = package.part(zelvo::pbp::Part::Icon0);
    EXPECT_EQ(Bytes(got_icon.begin(), got_icon.end()), icon);
    EXPECT_TRUE(std::ranges::equal(package.data_psp(), module));
    // The parsed package keeps offset 465 instead of moving DATA.PSP to 512, which is why
    // serialize can reproduce the input.
    EXPECT_EQ(package.offsets()[6], module_at);
    EXPECT_EQ(package.serialize(), bytes);
}

TEST(PackageLayout, AlignRefusesWhatItCannotDo) {
    auto package = zelvo::pbp::make_eboot(fake_module(), fake_icon());
    // The reader requires PARAM.SFO to start right after the header (see
    // FirstOffsetInsideTheHeader), so asking to align it throws. An alignment of 0 throws as well.
    EXPECT_THROW(package.align(zelvo::pbp::Part::ParamSfo, 64), std::invalid_argument);
    EXPECT_THROW(package.align(zelvo::pbp::Part::DataPsp, 0), std::invalid_argument);
}

TEST(PackageLayout, ReaderGivesBackEveryPart) {
    const auto package = Package::parse(valid_package());
    // The expected bytes are written out part by part. ICON0 comes with its padding, and the five
    // absent parts are empty.
    const std::pair<zelvo::pbp::Part, Bytes> expected[] = {
        {zelvo::pbp::Part::ParamSfo, expected_param_sfo()},
        {zelvo::pbp::Part::Icon0, padded_icon()},
        {zelvo::pbp::Part::Icon1, {}},
        {zelvo::pbp::Part::Pic0, {}},
        {zelvo::pbp::Part::Pic1, {}},
        {zelvo::pbp::Part::Snd0, {}},
        {zelvo::pbp::Part::DataPsp, fake_module()},
        {zelvo::pbp::Part::DataPsar, {}},
    };
    for (const auto &[part, bytes] : expected) {
        SCOPED_TRACE(zelvo::pbp::part_name(part));
        const auto got = package.part(part);
        EXPECT_EQ(Bytes(got.begin(), got.end()), bytes);
    }
    EXPECT_EQ(package.param_sfo().string_value("TITLE"), "Zelvorandikast");
}

TEST(PackageLayout, RefusesAModuleThatIsNotElf) {
    // Four modules without a full, correctly ordered ELF magic: empty, the first three magic bytes
    // only, the PBP magic, and the ELF magic bytes in the wrong order.
    const Bytes not_elf[] = {
        {}, {0x7F, 'E', 'L'}, {0x00, 'P', 'B', 'P', 0, 0}, {'E', 'L', 'F', 0x7F}};
    for (const auto &module : not_elf) {
        // Only FormatError is caught. Any other exception escapes and fails the test, so the
        // exception type is checked too.
        try {
            zelvo::pbp::make_eboot(module, fake_icon());
            ADD_FAILURE() << "accepted a module of " << module.size() << " bytes";
        } catch (const FormatError &error) {
            EXPECT_THAT(error.what(), HasSubstr("not an ELF file"));
        }
    }
}

// spoil edits a valid package in place. message is matched as a substring, so some cases give only
// the start of the text.
struct MalformedCase {
    const char *name;
    std::function<void(Bytes &)> spoil;
    const char *message;
};

void sfo_u32(Bytes &b, std::size_t at, std::uint32_t v) {
    // Offsets are relative to PARAM.SFO, which starts at 40 in valid_package.
    put_le32(b, sfo_at + at, v);
}
void sfo_u16(Bytes &b, std::size_t at, std::uint16_t v) {
    put_le16(b, sfo_at + at, v);
}
// Index entry `entry`'s field at `field`: 0 key offset, 2 format, 4 used, 8 maximum, 12 data.
std::size_t field(std::size_t entry, std::size_t at) {
    // The SFO header is 20 bytes and each index entry takes 16. With eight entries the key table
    // starts at 20 + 8 * 16 = 148. For example, field(7, 12) = 144.
    return 20 + 16 * entry + at;
}

// The numbers below come from valid_package's PARAM.SFO: 408 bytes, with the key table at 148 and
// the data table at 232. That gives 84 bytes of keys (232 - 148) and 176 bytes of data (408 -
// 232).
const MalformedCase malformed_cases[] = {
    // the container
    {"Empty", [](Bytes &b) { b.clear(); }, "truncated header: 0 bytes, the header takes 40"},
    {"TruncatedHeader", [](Bytes &b) { b.resize(39); },
     "truncated header: 39 bytes, the header takes 40"},
    {"BadMagic", [](Bytes &b) { b[1] = 'X'; }, "bad magic 00 58 42 50, expected 00 50 42 50"},
    {"AnElfFile", [](Bytes &b) { put_le32(b, 0, 0x464C457F); }, "bad magic 7F 45 4C 46"},
    {"BadVersion", [](Bytes &b) { put_le32(b, 4, 0x00020000); },
     "unsupported version 0x00020000, expected 0x00010000"},
    {"FirstOffsetInsideTheHeader", [](Bytes &b) { put_le32(b, 8, 36); },
     "PARAM.SFO offset 0x00000024: the first part must start right after the 40-byte header"},
    {"GapAfterTheHeader", [](Bytes &b) { put_le32(b, 8, 44); }, "PARAM.SFO offset 0x0000002C"},
    {"OffsetsOutOfOrder", [](Bytes &b) { put_le32(b, 8 + 4 * 2, 100); },
     "offsets out of order: ICON1.PMF at 0x00000064 before ICON0.PNG at 0x000001C0"},
    {"LastOffsetPastTheEnd", [](Bytes &b) { put_le32(b, 8 + 4 * 7, 0xFFFFFFFF); },
     "the package is cut short: DATA.PSAR starts at 0xFFFFFFFF, past its end"},
    {"AllOffsetsPastTheEnd",
     [](Bytes &b) {
         // Setting offsets 1 to 7 to the same value keeps them in order. The check that fires is
         // therefore the cut-short one, naming ICON0 as the first part past the end.
         for (std::size_t i = 1; i < 8; ++i)
             put_le32(b, 8 + 4 * i, 0x7FFFFFFF);
     },
     "the package is cut short: ICON0.PNG starts at 0x7FFFFFFF"},
    {"CutInsideTheIcon", [](Bytes &b) { b.resize(le32(b, 12) + 3); },
     "the package is cut short: ICON1.PMF starts at 0x00000200, past its end (451 bytes)"},
    {"NoParamSfo", [](Bytes &b) { put_le32(b, 12, 40); }, "no PARAM.SFO"},
    {"NoModule", [](Bytes &b) { put_le32(b, 8 + 4 * 6, le32(b, 8 + 4 * 7)); },
     "no DATA.PSP: the package holds no module"},
    // PARAM.SFO's header
    {"SfoTruncatedHeader", [](Bytes &b) { put_le32(b, 12, 40 + 19); },
     "PARAM.SFO: truncated header: 19 bytes, the header takes 20"},
    {"SfoBadMagic", [](Bytes &b) { b[sfo_at + 3] = 'X'; },
     "PARAM.SFO: bad magic 00 50 53 58, expected 00 50 53 46"},
    {"SfoBadVersion", [](Bytes &b) { sfo_u32(b, 4, 0x0102); },
     "PARAM.SFO: unsupported version 0x00000102, expected 0x00000101"},
    {"SfoIndexRunsIntoTheKeys", [](Bytes &b) { sfo_u32(b, 16, 9); },
     "PARAM.SFO: the index of 9 entries ends at 164, past the key table's start 148"},
    {"SfoHugeEntryCount", [](Bytes &b) { sfo_u32(b, 16, 0xFFFFFFFF); },
     "PARAM.SFO: the index of 4294967295 entries ends at 68719476740"},
    {"SfoKeyTableAfterDataTable", [](Bytes &b) { sfo_u32(b, 8, 300); },
     "PARAM.SFO: the key table at 300 starts after the data table at 232"},
    {"SfoDataTablePastTheEnd", [](Bytes &b) { sfo_u32(b, 12, 1000); },
     "PARAM.SFO: the data table at 1000 starts past the end (408 bytes)"},
    // PARAM.SFO's entries
    {"SfoKeyOffsetPastItsTable", [](Bytes &b) { sfo_u16(b, field(0, 0), 84); },
     "PARAM.SFO: entry 0: key offset 84 is past the key table (84 bytes)"},
    {"SfoKeyNotTerminated",
     [](Bytes &b) {
         // SFO bytes 228 to 231 are the last four bytes of the key table. They overwrite the final
         // key's terminator, so entry 7's key at 148 + 76 = 224 finds no zero before 232.
         for (std::size_t at = 228; at < 232; ++at)
             b[sfo_at + at] = 'X';
     },
     "PARAM.SFO: entry 7: key at offset 76 is not terminated within the key table"},
    {"SfoEmptyKey", [](Bytes &b) { sfo_u16(b, field(0, 0), 8); }, "PARAM.SFO: entry 0: empty key"},
    {"SfoKeysOutOfOrder",
     [](Bytes &b) {
         // Swapping the first two key offsets makes entry 0 read "CATEGORY" and entry 1 read
         // "BOOTABLE". Each key is still valid, but their order breaks.
         sfo_u16(b, field(0, 0), 9);
         sfo_u16(b, field(1, 0), 0);
     },
     "PARAM.SFO: keys not in ascending order: \"CATEGORY\" then \"BOOTABLE\""},
    {"SfoDuplicateKey", [](Bytes &b) { sfo_u16(b, field(1, 0), 0); },
     "keys not in ascending order: \"BOOTABLE\" then \"BOOTABLE\""},
    {"SfoUnknownFormat", [](Bytes &b) { sfo_u16(b, field(0, 2), 0x0004); },
     "PARAM.SFO: key \"BOOTABLE\": unknown format 0x0004"},
    {"SfoUsedExceedsMaximum", [](Bytes &b) { sfo_u32(b, field(1, 4), 5); },
     "PARAM.SFO: key \"CATEGORY\": used length 5 exceeds its maximum length 4"},
    {"SfoEntryPastItsTable", [](Bytes &b) { sfo_u32(b, field(7, 12), 49); },
     "PARAM.SFO: key \"TITLE\": value at data offset 49, 128 bytes, runs past the data table "
     "(176 bytes)"},
    {"SfoEntryFarPastItsTable", [](Bytes &b) { sfo_u32(b, field(7, 12), 0xFFFFFFF0); },
     "key \"TITLE\": value at data offset 4294967280"},
    {"SfoMaximumPastItsTable", [](Bytes &b) { sfo_u32(b, field(7, 8), 0xFFFFFFFF); },
     "key \"TITLE\": value at data offset 48, 4294967295 bytes, runs past the data table"},
    // Entries sharing bytes: each would be read in full, so a small table could stand for a huge
    // one.
    {"SfoValuesShareBytes", [](Bytes &b) { sfo_u32(b, field(1, 12), 0); },
     "PARAM.SFO: value of key \"CATEGORY\" (data offset 0, 4 bytes) overlaps the value of key "
     "\"BOOTABLE\" (data offset 0, 4 bytes); entries may not share bytes"},
    {"SfoValueRunsIntoTheNext", [](Bytes &b) { sfo_u32(b, field(5, 8), 9); },
     "PARAM.SFO: value of key \"REGION\" (data offset 44, 4 bytes) overlaps the value of key "
     "\"PSP_SYSTEM_VER\" (data offset 36, 9 bytes)"},
    {"SfoKeyInsideAnother", [](Bytes &b) { sfo_u16(b, field(6, 0), 58); },
     "PARAM.SFO: key \"SYSTEM_VER\" (offset 58) overlaps key \"PSP_SYSTEM_VER\" (offset 54); "
     "entries may not share bytes"},
    {"SfoShortInteger", [](Bytes &b) { sfo_u32(b, field(0, 4), 2); },
     "PARAM.SFO: key \"BOOTABLE\": an integer takes 4 bytes, found used length 2 and maximum 4"},
    {"SfoStringNotTerminated", [](Bytes &b) { sfo_u32(b, field(1, 4), 2); },
     "PARAM.SFO: key \"CATEGORY\": string is not zero-terminated within its used length 2"},
    {"SfoStringEndsEarly", [](Bytes &b) { sfo_u32(b, field(1, 4), 4); },
     "PARAM.SFO: key \"CATEGORY\": string ends before its used length 4"},
};

// Test output shows the case's name instead of the bytes of a struct holding a std::function.
void PrintTo(const MalformedCase &c, std::ostream *os) {
    *os << c.name;
}

class PackageRefuses : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(PackageRefuses, WithItsMessage) {
    Bytes bytes = valid_package();
    // Checking first that the untouched package parses means any refusal must come from the spoil.
    ASSERT_NO_THROW(Package::parse(bytes)); // the case spoils a package that was valid
    GetParam().spoil(bytes);
    try {
        Package::parse(bytes);
        // FAIL returns from the test, so no further lines run after an accepted package.
        FAIL() << "accepted; expected: " << GetParam().message;
    } catch (const FormatError &error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().message));
    }
}

// Each instantiation is named after its case, so a failure reads, for example,
// PackageRefuses.WithItsMessage/SfoEmptyKey.
INSTANTIATE_TEST_SUITE_P(Cases, PackageRefuses, ::testing::ValuesIn(malformed_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// DATA.PSAR's offset is the package's size: a package cut anywhere is refused, and bytes
// appended become DATA.PSAR.
TEST(PackageRobustness, EveryTruncationIsRefused) {
    const Bytes whole = valid_package();
    // DATA.PSAR's offset equals the whole size, so every shorter length puts it past the end.
    // Sizes under 40 fail earlier, on the truncated header.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const Bytes cut(whole.begin(), whole.begin() + size);
        EXPECT_THROW(Package::parse(cut), FormatError);
    }
}

TEST(PackageRobustness, AppendedBytesBecomeDataPsar) {
    for (const std::size_t extra : {1u, 3u, 64u}) {
        Bytes bytes = valid_package();
        // The appended bytes lie past DATA.PSAR's offset, and the reader takes them as that part's
        // contents.
        bytes.insert(bytes.end(), extra, 0xA5);
        const auto package = Package::parse(bytes);
        EXPECT_EQ(package.part(zelvo::pbp::Part::DataPsar).size(), extra);
        // DATA.PSP still ends at DATA.PSAR's offset, so the extra bytes never join the module.
        EXPECT_TRUE(std::ranges::equal(package.data_psp(), fake_module()));
    }
}

// Any byte of the header and PARAM.SFO spoilt: either refused with a FormatError, or read as a
// package that writes back to exactly the same bytes.
TEST(PackageRobustness, EveryCorruptedByteIsReadFaithfullyOrRefused) {
    const Bytes whole = valid_package();
    // ICON0 starts at 448, so the loop covers the 40-byte header and all of PARAM.SFO.
    const std::size_t icon_at = le32(whole, 12);
    int refused = 0;
    for (std::size_t at = 0; at < icon_at; ++at) {
        // The flips are the lowest bit, a middle bit, the top bit and all eight bits. That is 4 *
        // 448 = 1792 corrupted packages.
        for (const std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
            Bytes bytes = whole;
            bytes[at] ^= flip;
            SCOPED_TRACE(testing::Message() << "byte " << at << " ^ " << int{flip});
            try {
                // An accepted corruption must round-trip exactly. The reader may not silently
                // repair or normalise a field it lets through.
                EXPECT_EQ(Package::parse(bytes).serialize(), bytes);
            } catch (const FormatError &) {
                // A count is kept instead of failing: some flips, such as those in string bytes of
                // a value, leave a well-formed package.
                ++refused;
            }
        }
    }
    // The header and every index field are guarded, so most corruptions must be caught.
    EXPECT_GT(refused, 0);
}

} // namespace
