// Text from files and guests escaped for a terminal: controls and broken UTF-8 as \xNN, the rest
// as it is.
#include "tools/text/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case pairs raw bytes with what a terminal should be shown. C1 controls count as controls
// whether written as a two-byte UTF-8 sequence or as a lone byte. Overlong forms, surrogates and
// code points past the last are escaped byte by byte.
struct Case {
    const char *name;
    std::string text;
    std::string printable;
};

const Case kCases[] = {
    {"Empty", "", ""},
    {"PlainAscii", "Zelvorandikast v1.0 ~!#$%&'()*+,-./:;<=>?@[]^_`{|}", ""},
    {"TitleAndClear", "\x1b]0;pwned\x07\x1b[2J", "\\x1B]0;pwned\\x07\\x1B[2J"},
    {"LineBreaksAndTabs", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
    {"Delete", "a\x7f", "a\\x7F"},
    {"Backslash", "a\\x1B", "a\\x5Cx1B"},
    {"QuoteUnquoted", "say \"hi\"", "say \"hi\""},
    {"Utf8Kept",
     "Ma\xC3\xB1"
     "ana \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
     ""},
    {"C1ControlAsUtf8",
     "a\xC2\x9B"
     "2J",
     "a\\xC2\\x9B2J"},
    {"C1ControlAsAByte",
     "a\x9B"
     "2J",
     "a\\x9B2J"},
    {"SequenceCutShort", "\xE2\x82", "\\xE2\\x82"},
    {"SequenceCutByAControl", "\xE2\x1B[", "\\xE2\\x1B["},
    {"Overlong", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
    {"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"PastTheLastCodePoint", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"ZeroByte", std::string("a\0b", 3), "a\\x00b"},
};

class Printable : public testing::TestWithParam<Case> {};

TEST_P(Printable, EscapesWhatATerminalWouldObey) {
    const Case &c = GetParam();
    // Cases that must come out unchanged store an empty expectation, so Empty, PlainAscii and
    // Utf8Kept compare against their own text.
    const std::string expected = c.printable.empty() ? c.text : c.printable;
    EXPECT_EQ(zelvo::printable(c.text), expected);
    // In quotes, a quote inside is escaped too.
    std::string in_quotes;
    // The backslash is already escaped as \x5C in expected, so turning each quote into \x22 is the
    // only extra step the quoted form takes.
    for (const char ch : expected)
        in_quotes += ch == '"' ? std::string("\\x22") : std::string(1, ch);
    EXPECT_EQ(zelvo::printable_quoted(c.text), "\"" + in_quotes + "\"");
}

INSTANTIATE_TEST_SUITE_P(Cases, Printable, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Text shown as it is, a backslash included (a title may hold one), and text that is not.
TEST(IsPrintable, ControlsAndBrokenUtf8AreNot) {
    // is_printable is true for a backslash even though printable() rewrites it, so a true result
    // does not promise printable(text) == text.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"My Homebrew v1.0", true},
        {"Ma\xC3\xB1"
         "ana \xE2\x82\xAC",
         true},
        {"a\\b", true},
        {"line\nbreak", false},
        {"\x1b]0;pwned\x07", false},
        {"a\x7f", false},
        {"a\xC2\x9B", false},
        {"\xE2\x82", false},
        {std::string("a\0b", 3), false},
    };
    // The failure message goes through printable_quoted, so the tested bytes cannot act on the
    // terminal showing the result.
    for (const auto &[text, printable] : cases)
        EXPECT_EQ(zelvo::is_printable(text), printable) << zelvo::printable_quoted(text);
}

} // namespace
