// Start-up's splitting of the loader's argument block into argc and argv.
#include "startup/arguments.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char *name;
    std::string block; // exactly the block's bytes, zero bytes included
    std::vector<std::string> arguments;
};

std::string numbered_strings(int count) {
    std::string block;
    for (int i = 1; i <= count; ++i)
        block += "s" + std::to_string(i) + '\0';
    return block;
}

std::vector<std::string> numbered(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back("s" + std::to_string(i));
    return names;
}

void PrintTo(const SplitCase &c, std::ostream *out) {
    *out << c.name;
}

const SplitCase split_cases[] = {
    {"Empty", std::string(), {}},
    {"TwoStrings", std::string("a\0b\0", 4), {"a", "b"}},
    {"EmptySecondString", std::string("a\0\0", 3), {"a", ""}},
    {"OnlyAZeroByte", std::string("\0", 1), {""}},
    {"ModulePath", std::string("ms0:/PSP/GAME/Z/EBOOT.PBP\0", 26), {"ms0:/PSP/GAME/Z/EBOOT.PBP"}},
    {"NineteenStrings", numbered_strings(19), numbered(19)},
    {"TwentyFiveStringsKeepNineteen", numbered_strings(25), numbered(19)},
    // A tail whose zero byte is not inside the block is not an argument.
    {"UnterminatedOnly", std::string("abc"), {}},
    {"UnterminatedTail", std::string("a\0bc", 4), {"a"}},
    {"UnterminatedAfterEmpty", std::string("\0x", 2), {""}},
    // After the 19th string the block is not looked at again.
    {"UnterminatedAfterNineteen", numbered_strings(19) + "tail", numbered(19)},
};

class ArgumentSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ArgumentSplit, PointsIntoTheBlockAndEndsWithNull) {
    const SplitCase &c = GetParam();
    // The block on the heap at its exact size, so that any read past it is caught.
    const std::size_t size = c.block.size();
    std::unique_ptr<char[]> block(size > 0 ? new char[size] : nullptr);
    std::copy(c.block.begin(), c.block.end(), block.get());

    char *argv[max_arguments + 1];
    std::fill(std::begin(argv), std::end(argv), reinterpret_cast<char *>(&argv)); // not null
    const int argc = _split_arguments(static_cast<SceSize>(size), block.get(), argv);

    ASSERT_EQ(argc, static_cast<int>(c.arguments.size()));
    EXPECT_EQ(argv[argc], nullptr);
    std::size_t expected_offset = 0;
    for (int i = 0; i < argc; ++i) {
        // Each entry is the block's own bytes, one string after the other, nothing copied.
        EXPECT_EQ(argv[i], block.get() + expected_offset) << "argv[" << i << "]";
        EXPECT_EQ(std::string(argv[i]), c.arguments[static_cast<std::size_t>(i)])
            << "argv[" << i << "]";
        expected_offset += c.arguments[static_cast<std::size_t>(i)].size() + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ArgumentSplit, ::testing::ValuesIn(split_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ArgumentSplitBounds, AtMostNineteenArgumentsWhateverTheBlock) {
    for (int count = 0; count <= 40; ++count) {
        std::string block = numbered_strings(count);
        char *argv[max_arguments + 1];
        const int argc = _split_arguments(static_cast<SceSize>(block.size()), block.data(), argv);
        EXPECT_EQ(argc, std::min(count, max_arguments)) << count << " strings";
        EXPECT_EQ(argv[argc], nullptr) << count << " strings";
    }
}

} // namespace
