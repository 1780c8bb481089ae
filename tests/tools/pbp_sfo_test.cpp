// PARAM.SFO: the exact bytes of our package's table, round trips, and the writer's refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/tools/pbp_test_support.h"
#include "tools/pbp/eboot.h"
#include "tools/pbp/format_error.h"
#include "tools/pbp/sfo.h"

namespace {

using namespace pbp_test;
using ::testing::HasSubstr;
using zelvo::pbp::FormatError;
using zelvo::pbp::ParamSfo;
using zelvo::pbp::SfoEntry;

// The writer's output for the package keys must match the hand-written table byte for byte, so any
// change to ordering, padding or field layout fails here.
TEST(ParamSfoBytes, OurKeysSerialiseToTheHandWrittenTable) {
    const Bytes expected = expected_param_sfo();
    // Header and index take 20 + 16 × 8 = 148 bytes. The eight keys with their terminators take 82
    // bytes, padded to 84. The data table is the sum of the maximum lengths: 4+4+16+8+4+8+4+128 =
    // 176.
    ASSERT_EQ(expected.size(), 408u); // 148 + 84 + 176, counted by hand
    EXPECT_EQ(zelvo::pbp::param_sfo().serialize(), expected);
}

TEST(ParamSfoBytes, HandWrittenTableParsesToOurKeys) {
    const auto sfo = ParamSfo::parse(expected_param_sfo());
    // Listed in key order, which is the order parse returns; the third field is each entry's
    // maximum length, 4 for every integer.
    const std::vector<SfoEntry> expected = {
        {"BOOTABLE", 1u, 4},          {"CATEGORY", "MG", 4},
        {"DISC_ID", "ZELV00001", 16}, {"DISC_VERSION", "1.00", 8},
        {"PARENTAL_LEVEL", 1u, 4},    {"PSP_SYSTEM_VER", "1.00", 8},
        {"REGION", 32768u, 4},        {"TITLE", "Zelvorandikast", 128},
    };
    EXPECT_EQ(sfo.entries(), expected);
}

struct RoundTripCase {
    const char *name;
    std::vector<SfoEntry> entries; // in any order
};

// Lets GoogleTest show a case by its name instead of dumping the struct's bytes.
void PrintTo(const RoundTripCase &c, std::ostream *os) {
    *os << c.name;
}

class ParamSfoRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ParamSfoRoundTrip, ParseGivesBackTheSortedEntriesAndTheLayoutHolds) {
    // Construction takes the entries in the order given; serialize must write them sorted by key
    // for the comparison with sorted to hold.
    const ParamSfo sfo(GetParam().entries);
    const Bytes bytes = sfo.serialize();
    const auto back = ParamSfo::parse(bytes);

    auto sorted = GetParam().entries;
    // std::string ordering compares bytes as unsigned char, so a key starting with byte 0xC3 sorts
    // after every ASCII key, which HighBytesSortAfterAscii relies on.
    std::ranges::sort(sorted, {}, &SfoEntry::key);
    EXPECT_EQ(back.entries(), sorted);
    // Serialising the parsed object must reproduce the same bytes, so parse loses nothing the
    // writer stores.
    EXPECT_EQ(back.serialize(), bytes);

    // Header fields against what the entries demand, counted independently of the writer.
    std::size_t key_bytes = 0;
    std::size_t data_bytes = 0;
    for (const auto &entry : sorted) {
        // Each key is stored with a one-byte terminator, and each value takes its full maximum
        // length in the data table however short it is.
        key_bytes += entry.key.size() + 1;
        data_bytes += entry.max_length;
    }
    // The header is 20 bytes and each index entry 16, so keys start right after the index; the
    // fields checked below are little-endian 32-bit words at offsets 8, 12 and 16.
    const std::size_t key_table = 20 + 16 * sorted.size();
    // Rounds the key bytes up to a multiple of 4. For the single key "AB", 3 bytes become 4, so
    // with key_table 36 the data table starts at 40 and the file is 44 bytes.
    const std::size_t padded_keys = (key_bytes + 3) / 4 * 4;
    EXPECT_EQ(le32(bytes, 8), key_table);
    EXPECT_EQ(le32(bytes, 12), key_table + padded_keys);
    EXPECT_EQ(le32(bytes, 16), sorted.size());
    EXPECT_EQ(bytes.size(), key_table + padded_keys + data_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamSfoRoundTrip,
    ::testing::Values(RoundTripCase{"Empty", {}},
                      RoundTripCase{"OneInteger", {{"REGION", 0xFFFFFFFFu, 4}}},
                      RoundTripCase{"StringFillingItsMaximum", {{"CAT", "ABC", 4}}},
                      RoundTripCase{"EmptyString", {{"E", "", 1}}},
                      RoundTripCase{"KeysNeedingNoPadding", {{"ABC", 7u, 4}}},
                      RoundTripCase{"KeysNeedingOneByteOfPadding", {{"AB", 7u, 4}}},
                      RoundTripCase{"KeysNeedingThreeBytesOfPadding",
                                    {{"A", 7u, 4}, {"B", 8u, 4}, {"CDE", 1u, 4}}},
                      RoundTripCase{"Utf8String",
                                    {{"TITLE",
                                      "Ma\xC3\xB1"
                                      "ana",
                                      32}}},
                      RoundTripCase{"UnsortedInput",
                                    {{"TITLE", "t", 8}, {"BOOTABLE", 1u, 4}, {"APP", "x", 4}}},
                      RoundTripCase{"HighBytesSortAfterAscii",
                                    {{"\xC3\x91", 1u, 4}, {"Z", 2u, 4}, {"A", 3u, 4}}}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefusedEntriesCase {
    const char *name;
    std::vector<SfoEntry> entries;
    const char *message;
};

void PrintTo(const RefusedEntriesCase &c, std::ostream *os) {
    *os << c.name;
}

class ParamSfoRefusesEntries : public ::testing::TestWithParam<RefusedEntriesCase> {};

TEST_P(ParamSfoRefusesEntries, WithAClearMessage) {
    // If the constructor accepts the entries, FAIL records the failure and returns; an exception
    // of another type is not caught here and GoogleTest reports it as thrown.
    try {
        ParamSfo sfo(GetParam().entries);
        FAIL() << "accepted; expected: " << GetParam().message;
    } catch (const FormatError &error) {
        // Only a substring is matched, so wording around it may change without failing the case;
        // the zero-byte key appears in its message escaped as \x00.
        EXPECT_THAT(error.what(), HasSubstr(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamSfoRefusesEntries,
    ::testing::Values(
        RefusedEntriesCase{"EmptyKey", {{"", 1u, 4}}, "PARAM.SFO: empty key"},
        RefusedEntriesCase{"DuplicateKey",
                           {{"TITLE", "a", 4}, {"BOOTABLE", 1u, 4}, {"TITLE", "b", 4}},
                           "key \"TITLE\" appears twice"},
        RefusedEntriesCase{"StringLeavesNoRoomForItsTerminator",
                           {{"CATEGORY", "MGX1", 4}},
                           "string of 4 bytes and its terminator exceed the maximum length 4"},
        RefusedEntriesCase{"IntegerWithEightBytes",
                           {{"REGION", 1u, 8}},
                           "key \"REGION\": an integer takes 4 bytes, not 8"},
        RefusedEntriesCase{"KeyWithZeroByte",
                           {{std::string("AB\0C", 4), 1u, 4}},
                           "key \"AB\\x00C\" holds a zero byte"},
        RefusedEntriesCase{"StringWithZeroByte",
                           {{"TITLE", std::string("a\0b", 3), 16}},
                           "key \"TITLE\": string value holds a zero byte"}),
    [](const auto &info) { return std::string(info.param.name); });

// A key is searched for its end over at most 255 bytes: a longer one is refused, not followed
// through the whole key table.
TEST(ParamSfoKeys, UpTo255BytesAreRead) {
    for (const std::size_t length : {1u, 255u, 256u, 4000u}) {
        SCOPED_TRACE(length);
        const std::string key(length, 'K');
        // Construction and serialize accept a key of any length; only parse limits how far it
        // searches for a key's end.
        const Bytes bytes = ParamSfo({{key, 1u, 4}}).serialize();
        if (length <= 255) {
            // Up to 255 bytes the key must come back whole; continue skips the refusal check.
            EXPECT_EQ(ParamSfo::parse(bytes).entries().at(0).key, key);
            continue;
        }
        try {
            ParamSfo::parse(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError &error) {
            EXPECT_THAT(error.what(),
                        HasSubstr("PARAM.SFO: entry 0: key at offset 0 is longer than 255 bytes"));
        }
    }
}

// A string key yields only text and an integer key only a number; the last two rows show that
// lookup is exact and case-sensitive, with no prefix or case-folded match.
TEST(ParamSfoLookup, FindsValuesOfTheirOwnKindOnly) {
    const auto sfo = zelvo::pbp::param_sfo();
    struct Case {
        const char *key;
        std::optional<std::string> text;
        std::optional<std::uint32_t> number;
    };
    const Case cases[] = {
        {"TITLE", "Zelvorandikast", std::nullopt},
        {"CATEGORY", "MG", std::nullopt},
        {"DISC_ID", "ZELV00001", std::nullopt},
        {"DISC_VERSION", "1.00", std::nullopt},
        {"PSP_SYSTEM_VER", "1.00", std::nullopt},
        {"REGION", std::nullopt, 32768u},
        {"BOOTABLE", std::nullopt, 1u},
        {"PARENTAL_LEVEL", std::nullopt, 1u},
        {"TITLE_0", std::nullopt, std::nullopt},
        {"title", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(sfo.string_value(c.key), c.text);
        EXPECT_EQ(sfo.integer_value(c.key), c.number);
        // find gives a null pointer exactly when neither typed lookup finds the key.
        EXPECT_EQ(sfo.find(c.key) != nullptr, c.text.has_value() || c.number.has_value());
    }
}

TEST(ParamSfoText, ShowsStringsQuotedAndIntegersInDecimalAndHex) {
    const std::pair<zelvo::pbp::SfoValue, const char *> cases[] = {
        {std::string("Zelvorandikast"), "\"Zelvorandikast\""},
        {std::string(""), "\"\""},
        {32768u, "32768 (0x00008000)"},
        {0u, "0 (0x00000000)"},
        {0xFFFFFFFFu, "4294967295 (0xFFFFFFFF)"},
        {std::string("a\tb\"\\"), "\"a\\x09b\\x22\\x5C\""},
        {std::string("Ma\xC3\xB1"
                     "ana"),
         "\"Ma\xC3\xB1"
         "ana\""},
    };
    // to_text quotes strings and escapes controls, the double quote and the backslash as \xNN
    // while keeping UTF-8 sequences; integers show in decimal and as eight uppercase hex digits.
    for (const auto &[value, text] : cases)
        EXPECT_EQ(zelvo::pbp::to_text(value), text);
}

} // namespace
