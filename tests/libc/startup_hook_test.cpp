// __psp_libc_init: the current directory taken from argv[0], and the standard descriptors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libc/libc.h"
#include "system_fakes.h"

namespace {

using Calls = std::vector<std::string>;

// Every call to the hook ends with these three queries, in this order, whatever happened with the
// directory.
const Calls stream_calls = {"sceKernelStdin()", "sceKernelStdout()", "sceKernelStderr()"};

struct DirectoryCase {
    const char *name;
    int argc;
    std::string argv0;  // "<null>" for a null argv[0]
    std::string opened; // the directory sceIoDopen is asked for, empty when not asked
    bool opens;         // whether that directory opens
};

void PrintTo(const DirectoryCase &c, std::ostream *out) {
    *out << c.name;
}

// Longer than the hook's 256 bytes on its own, so a path built from it is refused even when its
// '..' would make the result short.
const std::string long_name(300, 'n');
// "ms0:/" and a name of 250 bytes make a directory of 255 bytes: the longest that fits with its
// terminating zero in the hook's 256 bytes.
const std::string longest_fitting = "ms0:/" + std::string(250, 'f');

// The expected directory is argv[0] up to its last slash, with '.' and repeated slashes dropped,
// each '..' removing one name but never climbing above the device root, and a slash added after a
// bare device name. For example, ms0:/PSP/GAME/../GAME150/./X//EBOOT.PBP gives ms0:/PSP/GAME150/X.
// Relative paths, paths with no slash, an empty device name, argc 0 and a null argv[0] ask for no
// directory.
const DirectoryCase directory_cases[] = {
    {"GameFolder", 1, "ms0:/PSP/GAME150/X/EBOOT.PBP", "ms0:/PSP/GAME150/X", true},
    {"FolderThatDoesNotOpen", 1, "ms0:/PSP/GAME150/X/EBOOT.PBP", "ms0:/PSP/GAME150/X", false},
    {"DeviceRoot", 1, "ms0:/EBOOT.PBP", "ms0:/", true},
    {"DeviceWithoutSlash", 1, "ms0:PSP/X/EBOOT.PBP", "ms0:/PSP/X", true},
    {"OtherDevice", 3, "host0:/a/b/c.elf", "host0:/a/b", true},
    {"RootedWithoutDevice", 1, "/PSP/X/EBOOT.PBP", "/PSP/X", true},
    {"DotAndDotDot", 1, "ms0:/PSP/GAME/../GAME150/./X//EBOOT.PBP", "ms0:/PSP/GAME150/X", true},
    {"DotDotAtTheRootStays", 1, "ms0:/../../a/../../EBOOT.PBP", "ms0:/", true},
    {"RepeatedSlashes", 1, "ms0:////PSP///X///EBOOT.PBP", "ms0:/PSP/X", true},
    {"NamesThatOnlyLookLikeDots", 1, "ms0:/..x/.y/.../E", "ms0:/..x/.y/...", true},
    {"TrailingDotDot", 1, "ms0:/a/b/../E", "ms0:/a", true},
    {"LongestThatFits", 1, longest_fitting + "/E", longest_fitting, true},
    {"TooLong", 1, longest_fitting + "g/E", "", false},
    {"TooLongButShortAfterDotDot", 1, "ms0:/" + long_name + "/../E", "", false},
    {"NoSlash", 1, "EBOOT.PBP", "", false},
    {"DeviceButNoSlash", 1, "ms0:EBOOT.PBP", "", false},
    {"RelativeFolder", 1, "PSP/X/EBOOT.PBP", "", false},
    {"RelativeDotDot", 1, "../X/EBOOT.PBP", "", false},
    {"EmptyDeviceName", 1, ":/X/EBOOT.PBP", "", false},
    {"NoArguments", 0, "<null>", "", false},
    {"NoArgumentsButAVector", 0, "ms0:/PSP/X/EBOOT.PBP", "", false},
    {"NullArgument", 1, "<null>", "", false},
};

class LibcInit : public testing::TestWithParam<DirectoryCase> {
  protected:
    void SetUp() override { fakes::reset(); }
};

TEST_P(LibcInit, EntersTheProgramsFolderOnlyWhenItOpens) {
    const DirectoryCase &c = GetParam();
    if (c.opens) {
        // An unrelated entry goes first so the match gets identifier 0x40 + 1 = 65, proving the
        // hook closes the identifier sceIoDopen gave it.
        fakes::openable_directories = {"ms0:/unrelated", c.opened};
    }
    std::string argv0 = c.argv0;
    // The null-terminated vector points into a copy, so the final check can see whether the hook
    // wrote into argv[0].
    char *argv[] = {c.argv0 == "<null>" ? nullptr : argv0.data(), nullptr};

    zl___psp_libc_init(c.argc, argv);

    Calls expected;
    // An empty expected directory means no directory call at all, only the stream queries.
    if (!c.opened.empty()) {
        expected.push_back("sceIoDopen(" + c.opened + ")");
        if (c.opens) {
            expected.push_back("sceIoDclose(65)"); // the second openable directory's identifier
            expected.push_back("sceIoChdir(" + c.opened + ")");
        }
    }
    expected.insert(expected.end(), stream_calls.begin(), stream_calls.end());
    EXPECT_EQ(fakes::calls, expected);
    EXPECT_EQ(argv0, c.argv0) << "argv[0] must not change";
}

INSTANTIATE_TEST_SUITE_P(Paths, LibcInit, testing::ValuesIn(directory_cases),
                         [](const testing::TestParamInfo<DirectoryCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(LibcDescriptors, BindTheThreeStandardStreamsInOrder) {
    fakes::reset();
    // Three different identifier sets, negatives and zero included, show that each init rebinds
    // all three descriptors rather than keeping earlier ones.
    const SceUID sets[][3] = {{0x11, 0x22, 0x33}, {5, 4, 3}, {-2, 7, 0}};
    for (const auto &set : sets) {
        fakes::stdin_uid = set[0];
        fakes::stdout_uid = set[1];
        fakes::stderr_uid = set[2];
        // argc 0 with a null vector keeps the directory step out, so only the stream queries run.
        zl___psp_libc_init(0, nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            EXPECT_EQ(zl___psp_descriptor_uid(fd), set[fd]) << "descriptor " << fd;
        }
        // Only descriptors 0, 1 and 2 are bound; negative and larger descriptors give -1.
        for (int fd : {-1, 3, 4, 1000}) {
            EXPECT_EQ(zl___psp_descriptor_uid(fd), -1) << "descriptor " << fd;
        }
    }
}

} // namespace
