// write_png against libpng's own reader: what goes in comes back, and every failure is a clear
// exception, never a crash or a stray file.
#include "tests/support/scratch.h"
#include "tools/png/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelvo::test::TempDir;

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

Decoded read_png(const fs::path &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read back " + path.string() + ": " + image.message);
    image.format = PNG_FORMAT_RGB;
    Decoded decoded{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    decoded.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path.string() + ": " + image.message);
    return decoded;
}

// A pattern where neighbouring pixels, rows and channels all differ, so swapped channels,
// a wrong stride or a dropped row show up.
std::vector<std::uint8_t> pattern(int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 37 + i / 3 * 11 + 5);
    return rgb;
}

struct RoundTrip {
    int width, height;
};

void PrintTo(const RoundTrip &size, std::ostream *out) {
    *out << size.width << "x" << size.height;
}

class PngRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(PngRoundTrip, ReadsBackTheSamePixels) {
    const auto [width, height] = GetParam();
    TempDir dir;
    const fs::path file = dir.path() / "out.png";
    const std::vector<std::uint8_t> rgb = pattern(width, height);

    write_png(file, width, height, rgb);

    const Decoded decoded = read_png(file);
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(decoded.rgb, rgb);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         testing::Values(RoundTrip{1, 1}, RoundTrip{3, 2}, RoundTrip{1, 7},
                                         RoundTrip{17, 5}, RoundTrip{480, 272}),
                         [](const testing::TestParamInfo<RoundTrip> &info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST(PngWriter, ReplacesAnExistingFile) {
    TempDir dir;
    const fs::path file = dir.path() / "out.png";
    std::ofstream(file) << std::string(100000, 'x');
    const std::vector<std::uint8_t> rgb = pattern(2, 2);

    write_png(file, 2, 2, rgb);

    EXPECT_EQ(read_png(file).rgb, rgb);
}

struct BadCall {
    const char *name;
    int width, height;
    std::size_t bytes;
    const char *file; // inside the temporary folder
    const char *says; // part of the message
};

void PrintTo(const BadCall &bad, std::ostream *out) {
    *out << bad.name;
}

class PngWriterRejects : public testing::TestWithParam<BadCall> {};

TEST_P(PngWriterRejects, ThrowsNamingTheFileAndLeavesNothing) {
    const BadCall &bad = GetParam();
    TempDir dir;
    fs::create_directory(dir.path() / "folder");
    const fs::path file = dir.path() / bad.file;
    const std::vector<std::uint8_t> rgb(bad.bytes, 0x7F);

    try {
        write_png(file, bad.width, bad.height, rgb);
        FAIL() << "no exception";
    } catch (const std::runtime_error &error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        EXPECT_NE(message.find(bad.says), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::is_regular_file(file));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngWriterRejects,
    testing::Values(BadCall{"ZeroWidth", 0, 4, 0, "out.png", "image size 0 x 4"},
                    BadCall{"NegativeHeight", 4, -1, 12, "out.png", "image size 4 x -1"},
                    BadCall{"TooWide", 2000000, 1, 6000000, "out.png", "image size"},
                    BadCall{"TooFewBytes", 2, 2, 11, "out.png", "11 bytes"},
                    BadCall{"TooManyBytes", 2, 2, 13, "out.png", "needs 12"},
                    BadCall{"MissingFolder", 2, 2, 12, "nowhere/out.png", "No such file"},
                    BadCall{"PathIsAFolder", 2, 2, 12, "folder", "Is a directory"}),
    [](const testing::TestParamInfo<BadCall> &info) { return info.param.name; });

// A device that fails on write gives an error and is left alone: only a regular file is removed.
// The device is reached through a link in the temporary folder, so a writer that wrongly removes
// its target removes the link (which the test sees), never the device.
TEST(PngWriter, ReportsAFullDeviceAndLeavesItAlone) {
    if (!fs::is_character_file("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    const fs::path link = dir.path() / "full.png";
    fs::create_symlink("/dev/full", link);
    const std::vector<std::uint8_t> rgb = pattern(64, 64);

    try {
        write_png(link, 64, 64, rgb);
        FAIL() << "no exception";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("write error"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(fs::is_symlink(link)) << "the writer removed what it was pointed at";
}

} // namespace
