// What a Memory Stick someone sent may hold: each case a list of entries, and the first one refused
// with words its reason must hold (or none refused).
#include "handheld/memory_stick/stick_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelvo::StickEntry;

StickEntry dir(std::string path) {
    // The true marks a folder; folders always have size 0.
    return {std::move(path), true, 0};
}
// Files default to one byte, so size never matters except in the size cases.
StickEntry file(std::string path, std::uint64_t size = 1) {
    return {std::move(path), false, size};
}

struct Case {
    const char *name;
    std::vector<StickEntry> entries;
    // If both this and reason are empty, the test expects no refusal at all.
    std::string refused; // the first bad entry's path; empty when all are held
    std::string reason;  // words the reason holds
};

// Joins the copies with between; repeated("ab", 3, "/") gives "ab/ab/ab".
std::string repeated(const std::string &part, int times, const std::string &between = "") {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += (i ? between : "") + part;
    return out;
}

// Sixty of these joined by slashes make 60 × 200 + 59 = 12059 bytes, far past the 1019-byte path
// limit.
const std::string k200(200, 'a');

// Worked limits: "abcdefghi/" is 10 bytes, so 101 of them plus "123456789" is 1019 bytes and is
// held, while one more digit makes 1020 and is refused. Two files of 2^29 bytes total 2^30,
// exactly 1024 MB, and are held; 2^30 plus one byte is refused at b. UINT64_MAX checks that a huge
// declared size is refused, not wrapped into a small total.
const Case kCases[] = {
    {"DemoStick",
     {dir("PSP/"), dir("PSP/PHOTO/"), file("PSP/PHOTO/beach.jpg"), file("ISO/a.iso"), dir("MUSIC"),
      dir("VIDEO/")},
     "",
     ""},
    {"FolderNamedTwiceOrImplied", {file("A/B/c"), dir("A/"), dir("A/B"), dir("A/")}, "", ""},
    {"EmptyStick", {}, "", ""},
    {"SpacesAndDotsInside", {file("My Photos/a.b.jpg"), dir(".hidden")}, "", ""},
    // Names the device cannot hold.
    {"Colon", {file("ok"), file("a:b")}, "a:b", "':'"},
    {"Star", {file("PSP/x*")}, "PSP/x*", "'*'"},
    {"Question", {file("x?")}, "x?", "'?'"},
    {"AngleBrackets", {dir("<dir>")}, "<dir>", "'<'"},
    {"Pipe", {file("a|b")}, "a|b", "'|'"},
    {"Quote", {file("a\"b")}, "a\"b", "'\"'"},
    {"Backslash", {file("PSP\\GAME")}, "PSP\\GAME", "'\\'"},
    {"EscapeSequence", {file("\x1b[2Jboo")}, "\x1b[2Jboo", "control character"},
    {"NulByte", {file(std::string("a\0b", 3))}, std::string("a\0b", 3), "control character"},
    {"NameOf256Bytes", {file(std::string(256, 'n'))}, std::string(256, 'n'), "255 bytes"},
    {"NameOf255BytesHeld", {file(std::string(255, 'n'))}, "", ""},
    {"OnlyDots", {dir("PSP/...")}, "PSP/...", "only dots"},
    {"TrailingDotBesideIts", {dir("VD"), dir("VD.")}, "VD.", "it would be \"VD\""},
    {"TrailingDotAlone", {file("notes. ")}, "notes. ", "it would be \"notes\""},
    {"TrailingSpaceInAFolder", {file("A /b")}, "A /b", "it would be \"A\""},
    // Paths.
    {"Absolute", {file("/etc/passwd")}, "/etc/passwd", "absolute"},
    {"Climbs", {file("a/../../x")}, "a/../../x", "\"..\""},
    {"Dot", {file("./x")}, "./x", "\".\""},
    {"TwoSlashes", {file("a//b")}, "a//b", "empty"},
    {"FileEndingInSlash", {file("A/")}, "A/", "empty name"},
    {"Empty", {file("")}, "", "empty path"},
    {"SixtyLevelsOf200", {file(repeated(k200, 60, "/"))}, repeated(k200, 60, "/"), "1019 bytes"},
    {"PathAtTheLimit", {file(repeated("abcdefghi/", 101) + "123456789")}, "", ""},
    {"PathOneOver",
     {file(repeated("abcdefghi/", 101) + "1234567890")},
     repeated("abcdefghi/", 101) + "1234567890",
     "1019 bytes"},
    // Two entries that are one on the device.
    {"CaseTwins", {dir("PSP/PHOTO"), dir("psp/photo")}, "psp/photo", "letter case"},
    {"CaseTwinsDeeper", {file("PSP/PHOTO/a"), file("PSP/photo/b")}, "PSP/photo/b", "letter case"},
    {"CaseTwinFiles", {file("readme"), file("README")}, "README", "letter case"},
    {"FileThenEntryInside",
     {file("ISO"), file("ISO/inside.txt")},
     "ISO/inside.txt",
     "\"ISO\" is a file"},
    {"EntryInsideThenFile", {file("ISO/inside.txt"), file("ISO")}, "ISO", "is a folder"},
    {"FolderThenFile", {dir("ISO"), file("ISO")}, "ISO", "is a folder"},
    {"FileThenFolder", {file("ISO"), dir("ISO/")}, "ISO/", "\"ISO\" is a file"},
    {"FileTwice", {file("a/b"), file("a/b")}, "a/b", "second file"},
    {"FileInsideFileDeep", {file("a/b"), file("a/b/c/d")}, "a/b/c/d", "\"a/b\" is a file"},
    // Counts and sizes.
    {"OneGigabyteHeld",
     {file("a", std::uint64_t{1} << 29), file("b", std::uint64_t{1} << 29)},
     "",
     ""},
    {"OneByteOverAll", {file("a", std::uint64_t{1} << 30), file("b", 1)}, "b", "1024 MB"},
    {"HugeDeclaredSize", {file("a", UINT64_MAX)}, "a", "1024 MB"},
};

class StickRulesTest : public ::testing::TestWithParam<Case> {};

TEST_P(StickRulesTest, RefusesTheFirstEntryTheDeviceCannotHold) {
    const Case &c = GetParam();
    const auto refusal = zelvo::check_stick(c.entries);
    // Both fields empty means no entry should be refused.
    if (c.refused.empty() && c.reason.empty()) {
        // GoogleTest builds the message only when the check fails, and it fails only when refusal
        // holds a value.
        EXPECT_FALSE(refusal) << refusal->path << ": " << refusal->reason;
        return;
    }
    // Asserted first, because the lines below read the refusal.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->path, c.refused);
    // The reason only needs to contain the words, not equal them.
    EXPECT_NE(refusal->reason.find(c.reason), std::string::npos) << refusal->reason;
    // A reason must fit on one line.
    EXPECT_EQ(refusal->reason.find('\n'), std::string::npos) << refusal->reason;
}

INSTANTIATE_TEST_SUITE_P(Cases, StickRulesTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Entries implied by their paths count too: a stick of many small folders is as bounded as one of
// many files.
TEST(StickRules, CountsEntriesImpliedByPaths) {
    std::vector<StickEntry> entries;
    // Each file implies its folder, so every path counts as two entries and n/2 of them make
    // exactly the maximum n.
    for (std::size_t i = 0; i < zelvo::kMaxStickEntries / 2; ++i)
        entries.push_back(file("d" + std::to_string(i) + "/f", 0));
    EXPECT_FALSE(zelvo::check_stick(entries));
    // Two more entries take the count past the maximum, so the last path is refused.
    entries.push_back(file("last/f", 0));
    const auto refusal = zelvo::check_stick(entries);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->path, "last/f");
    EXPECT_NE(refusal->reason.find("65536 entries"), std::string::npos) << refusal->reason;
}

} // namespace
