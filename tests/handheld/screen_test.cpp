// The screen readers: framebuffer bytes to RGB in the four pixel formats, and the text read back
// from the picture, checked against a generated font and against the real console and its font.
#include "handheld/screen/screen.h"
#include "handheld/screen/text_reader.h"

#include "console/console.h"
#include "console/font.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

// The console's calls into the system: the display is not needed here, and every test hands the
// console a framebuffer of its own.
extern "C" {
void *sceGeEdramGetAddr(void) {
    return nullptr;
}
int sceDisplaySetMode(int, int, int) {
    return 0;
}
int sceDisplaySetFrameBuf(void *, int, int, int) {
    return 0;
}
}

namespace {

using zelvo::FramebufferView;
using zelvo::PixelFormat;
using zelvo::RgbImage;
using zelvo::TextReader;

constexpr int kLine = 512;
constexpr int kLines = 272;

// Format 3 holds 32 bits a pixel and formats 0 to 2 hold 16, so a pixel takes 4 or 2 bytes of
// framebuffer memory.
int pixel_bytes(int format) {
    return format == 3 ? 4 : 2;
}

// Writes the pixel low byte first, as the framebuffer stores it. For example, 0x12345678 in format
// 3 lands as 78 56 34 12. The caller keeps `at` plus the pixel's size inside `memory`.
void put_pixel(std::vector<std::uint8_t> &memory, std::size_t at, std::uint32_t pixel, int format) {
    for (int i = 0; i < pixel_bytes(format); ++i)
        memory[at + i] = static_cast<std::uint8_t>(pixel >> (8 * i));
}

// ---- pixel formats ----

struct ColourCase {
    // 0 to 3, the formats the renderer accepts; any other value is refused with
    // std::invalid_argument.
    int format;
    std::uint32_t pixel;
    // Expected 0xRRGGBB. In format 0, red sits in the low five bits: 0x32AF has red 01111, green
    // 010101 and blue 00110. Each is widened by repeating its top bits, giving 0x7B, 0x55 and
    // 0x31, so the result is 0x7B5531.
    std::uint32_t rgb;
};

// Lets gtest name a failing case by its format and its pixel in hex, rather than dumping the
// struct's bytes.
void PrintTo(const ColourCase &c, std::ostream *out) {
    *out << "format " << c.format << " pixel 0x" << std::hex << c.pixel;
}

// Worked values: channels widened by repeating their top bits, alpha never shown.
const ColourCase kColours[] = {
    {0, 0x001F, 0xFF0000},     {0, 0x07E0, 0x00FF00},     {0, 0xF800, 0x0000FF},
    {0, 0xFFFF, 0xFFFFFF},     {0, 0x0000, 0x000000},     {0, 0x32AF, 0x7B5531},
    {0, 0x0001, 0x080000},     {0, 0x0020, 0x000400},     {1, 0x801F, 0xFF0000},
    {1, 0x03E0, 0x00FF00},     {1, 0x7C00, 0x0000FF},     {1, 0x8000, 0x000000},
    {1, 0x994F, 0x7B5231},     {1, 0xFFFF, 0xFFFFFF},     {1, 0x0421, 0x080808},
    {2, 0xF00F, 0xFF0000},     {2, 0x00F0, 0x00FF00},     {2, 0xFF00, 0x0000FF},
    {2, 0xF000, 0x000000},     {2, 0x1357, 0x775533},     {2, 0x0111, 0x111111},
    {3, 0xFF0000FF, 0xFF0000}, {3, 0xFF00FF00, 0x00FF00}, {3, 0xFFFF0000, 0x0000FF},
    {3, 0x12345678, 0x785634}, {3, 0x00FFFFFF, 0xFFFFFF}, {3, 0xFF000000, 0x000000},
};

class PixelColour : public testing::TestWithParam<ColourCase> {};

TEST_P(PixelColour, ConvertsAlone) {
    const ColourCase &c = GetParam();
    EXPECT_EQ(zelvo::pixel_to_rgb(c.pixel, static_cast<PixelFormat>(c.format)), c.rgb);
}

// Every pixel of a 512-wide, 272-line buffer holds the same value, so any visible pixel must show
// the converted colour. Only 480 columns of each line may appear in the image.
TEST_P(PixelColour, FillsTheVisibleScreenFromLittleEndianMemory) {
    const ColourCase &c = GetParam();
    // Sized for four bytes a pixel whatever the format, so the 16-bit formats fill only its first
    // half and the rest stays zero.
    std::vector<std::uint8_t> memory(static_cast<std::size_t>(kLine) * kLines * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kLine) * kLines; ++i)
        put_pixel(memory, i * pixel_bytes(c.format), c.pixel, c.format);
    // The view is the memory, the byte offset of the first pixel, the line width in pixels and the
    // format.
    const RgbImage image = zelvo::render({memory, 0, kLine, c.format});
    ASSERT_EQ(image.width, 480);
    ASSERT_EQ(image.height, 272);
    ASSERT_EQ(image.rgb.size(), 480u * 272u * 3u);
    // The four corners and the centre: a stride or byte-order slip shows up at one of them.
    for (auto [x, y] : {std::pair{0, 0}, {479, 0}, {0, 271}, {479, 271}, {240, 136}})
        EXPECT_EQ(image.pixel(x, y), c.rgb) << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelColour, testing::ValuesIn(kColours));

// ---- layout: line width, offset and the end of memory ----

struct LayoutCase {
    const char *name;
    int format;
    int line_width;
    std::size_t offset;
    // Counted from `offset`, row by row at `line_width` pixels a row, not at 480.
    std::size_t pixels_present; // pixels in memory from the origin (a byte short of one more
                                // when `ragged`)
    bool ragged;
};

void PrintTo(const LayoutCase &c, std::ostream *out) {
    *out << c.name;
}

// 512 × 272 = 139264 pixels: a whole framebuffer at the usual line width.
constexpr std::size_t kFull = static_cast<std::size_t>(kLine) * kLines;

const LayoutCase kLayouts[] = {
    {"Mode3Width512", 3, 512, 0, kFull, false},
    {"Mode0Width512", 0, 512, 0, kFull, false},
    {"Mode1Offset", 1, 512, 2048 * 3, kFull, false},
    {"Mode2OddRowOffset", 2, 512, 6, kFull, false},
    {"Mode3Width480", 3, 480, 4, 480 * 272, false},
    {"Mode0Width600", 0, 600, 0, 600 * 272, false},
    {"Mode3EndsMidLine", 3, 512, 0, 100 * 512 + 5, false},
    {"Mode0EndsMidPixel", 0, 512, 0, 271 * 512 + 479, true},
    {"Mode2EndsMidPixelAfterOffset", 2, 512, 10, 3 * 512, true},
    {"Mode1NothingAfterOrigin", 1, 512, 4096, 0, false},
    {"Mode3OneLine", 3, 512, 0, 512, false},
};

// The test picture: pixel (x, y) white when the pattern says so, else black; the columns past the
// visible 480 are white, so a renderer that reads lines 480 wide shows them.
bool pattern(int x, int y) {
    return x >= 480 || (x * 7 + y * 13) % 5 == 0;
}

class FramebufferLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(FramebufferLayout, ShowsEveryPixelPresentAndBlackBeyond) {
    const LayoutCase &c = GetParam();
    const std::size_t bytes = pixel_bytes(c.format);
    // Exactly as large as the case says, so that a read past it is caught by the address checker.
    std::vector<std::uint8_t> memory(c.offset + c.pixels_present * bytes +
                                     (c.ragged ? bytes - 1 : 0));
    // The bytes before the origin are 0xFF, which is white in every format. A renderer that
    // ignored the offset would show white where black is due.
    std::fill(memory.begin(), memory.begin() + c.offset, 0xFF);
    // White in every format: 0xFFFF for the 16-bit ones, all ones for format 3.
    const std::uint32_t white = c.format == 3 ? 0xFFFFFFFF : 0xFFFF;
    // Black, with the alpha bits set in formats 1 (one bit) and 2 (a nibble). Alpha is never
    // shown, so these still render as 0x000000.
    const std::uint32_t black = c.format == 1 ? 0x8000 : (c.format == 2 ? 0xF000 : 0);
    for (std::size_t i = 0; i < c.pixels_present; ++i) {
        // The position comes from the case's own line width. With width 600, columns 480 to 599
        // get pattern() white, and none of them may reach the image.
        const int x = static_cast<int>(i % c.line_width);
        const int y = static_cast<int>(i / c.line_width);
        put_pixel(memory, c.offset + i * bytes, pattern(x, y) ? white : black, c.format);
    }
    // The partial pixel's bytes are 0xFF. A renderer that read the incomplete pixel would show
    // colour, where the test demands black.
    if (c.ragged)
        std::fill(memory.end() - (bytes - 1), memory.end(), 0xFF);

    const RgbImage image = zelvo::render({memory, c.offset, c.line_width, c.format});
    int wrong = 0;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 480; ++x) {
            const std::size_t index = static_cast<std::size_t>(y) * c.line_width + x;
            const bool lit = index < c.pixels_present && pattern(x, y);
            // Counts every wrong pixel but reports only the first five, so a shifted picture does
            // not flood the log.
            if (image.pixel(x, y) != (lit ? 0xFFFFFFu : 0u) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is 0x" << std::hex
                              << image.pixel(x, y);
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FramebufferLayout, testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

// 4097 is one byte past a 4096-byte buffer. SIZE_MAX − 1 is an offset whose sum with any pixel
// position overflows size_t; both must give a black screen and no read.
TEST(FramebufferLayoutLimits, OffsetFarPastMemoryIsBlack) {
    std::vector<std::uint8_t> memory(4096, 0xFF);
    for (std::size_t offset : {std::size_t{4097}, std::numeric_limits<std::size_t>::max() - 1}) {
        const RgbImage image = zelvo::render({memory, offset, kLine, 3});
        EXPECT_EQ(std::count(image.rgb.begin(), image.rgb.end(), 0), 480 * 272 * 3);
    }
}

TEST(FramebufferLayoutLimits, RefusesWhatTheDisplayCannotShow) {
    std::vector<std::uint8_t> memory(16);
    // Formats 4, −1 and 7 lie outside 0 to 3. Widths 0 and −512 are refused here because memory is
    // present, unlike the empty case below.
    const std::pair<int, int> bad[] = {{4, 512}, {-1, 512}, {7, 512}, {3, 0}, {0, -512}};
    for (auto [format, width] : bad)
        EXPECT_THROW(zelvo::render({memory, 0, width, format}), std::invalid_argument)
            << "format " << format << " width " << width;
}

// A null framebuffer is legal with any width (the display off): the screen is then black.
TEST(FramebufferLayoutLimits, NothingShownIsBlackWhateverItsWidth) {
    // With no memory at all, even widths 0 and −1 are accepted, where the same widths with memory
    // throw.
    for (const int width : {0, -1, 512}) {
        const RgbImage image = zelvo::render({{}, 0, width, 3});
        EXPECT_EQ(std::count(image.rgb.begin(), image.rgb.end(), 0), 480 * 272 * 3)
            << "width " << width;
    }
}

// ---- text reader on a generated font ----

using Font = std::array<std::uint8_t, 2048>;

// Packs the glyph's eight rows, each ANDed with `mask`, into one word, row k in byte k. Bit 7 of a
// row is its leftmost column, so 0xFE keeps columns 0 to 6 and 0x7E keeps columns 1 to 6.
std::uint64_t columns_of(const std::uint8_t *glyph, std::uint8_t mask) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k)
        bits |= std::uint64_t{static_cast<std::uint8_t>(glyph[k] & mask)} << (8 * k);
    return bits;
}

// The masked columns all lit in every row. `~bits & all_of(mask)` is therefore the glyph's inverse
// within those columns.
std::uint64_t all_of(std::uint8_t mask) {
    return 0x0101010101010101ull * mask;
}

// Random glyphs, each telling apart from every other on its first seven columns and on columns
// 1-6, also when inverted, except for these planted ones:
// - 0x00, 0x20 and 0xFF blank;
// - 0xC1 like 'A' but for its eighth column, 0x7A like '!', 0x90 like 0x05: each reads as the
// other;
// - 0xE0 the inverse of the sparse 0x60.
struct GeneratedFont {
    Font bytes{};
    // The code the reader is expected to report for each drawn code; it differs from the code only
    // for the planted blanks and look-alikes.
    std::array<int, 256> reads_as{};

    GeneratedFont() {
        // A fixed seed: every run builds the same font, so a failure repeats.
        std::mt19937 random(20261212);
        std::set<std::uint64_t> taken;
        // A glyph is refused if, under either mask, its pattern is empty or full, or if it or its
        // inverse was taken by an earlier glyph. Any of these would make it unreadable or
        // ambiguous.
        auto unique = [&](const std::uint8_t *glyph) {
            for (std::uint8_t mask : {std::uint8_t{0xFE}, std::uint8_t{0x7E}}) {
                const std::uint64_t bits = columns_of(glyph, mask);
                const std::uint64_t inverse = ~bits & all_of(mask);
                if (bits == 0 || inverse == 0 || taken.count(bits | std::uint64_t{mask} << 56) ||
                    taken.count(inverse | std::uint64_t{mask} << 56))
                    return false;
            }
            return true;
        };
        auto take = [&](const std::uint8_t *glyph) {
            for (std::uint8_t mask : {std::uint8_t{0xFE}, std::uint8_t{0x7E}})
                taken.insert(columns_of(glyph, mask) | std::uint64_t{mask} << 56);
        };
        for (int code = 0; code < 256; ++code) {
            reads_as[code] = code;
            std::uint8_t *glyph = &bytes[code * 8];
            // The planted codes are left out of the random pass and written after it, from glyphs
            // that exist by then.
            if (code == 0x00 || code == 0x20 || code == 0xFF || code == 0xC1 || code == 0x7A ||
                code == 0x90 || code == 0xE0)
                continue;
            // Redrawn until unique() accepts the glyph. For 0x60, each bit is the AND of three
            // random bits, set one time in eight, which makes the glyph sparse.
            do {
                for (int k = 0; k < 8; ++k)
                    glyph[k] = static_cast<std::uint8_t>(
                        code == 0x60 ? random() & random() & random() : random());
            } while (!unique(glyph));
            // Only accepted glyphs are recorded, so later ones are checked against exactly the
            // font as built.
            take(glyph);
        }
        for (int k = 0; k < 8; ++k) {
            // Bit 0 is the eighth column: 0xC1 equals 'A' on columns 0 to 6 and differs only where
            // the next cell overwrites it.
            bytes[0xC1 * 8 + k] = bytes[0x41 * 8 + k] ^ 0x01;
            bytes[0x7A * 8 + k] = bytes[0x21 * 8 + k];
            bytes[0x90 * 8 + k] = bytes[0x05 * 8 + k];
            // 0xE0 is 0x60 with every pixel flipped, so the two differ only in which colour counts
            // as text.
            bytes[0xE0 * 8 + k] = static_cast<std::uint8_t>(~bytes[0x60 * 8 + k]);
        }
        // The glyphs of 0x00, 0x20 and 0xFF stay all zero, so each reads as a space. 0x20 needs no
        // entry since it already reads as itself.
        reads_as[0x00] = reads_as[0xFF] = 0x20;
        // For each planted look-alike, the test expects the earlier code of the pair.
        reads_as[0xC1] = 0x41;
        reads_as[0x7A] = 0x21;
        reads_as[0x90] = 0x05;
    }
    // TextReader takes the whole 256-glyph, 8-byte font as one fixed-size span.
    std::span<const std::uint8_t, 2048> span() const {
        return std::span<const std::uint8_t, 2048>(bytes);
    }
    const std::uint8_t *glyph(int code) const { return &bytes[code * 8]; }
};

const GeneratedFont &generated_font() {
    // Built once, on first use, and shared by every test below.
    static const GeneratedFont font;
    return font;
}

// Paints the whole image one 0xRRGGBB colour, red in the first byte of each pixel.
void fill(RgbImage &image, std::uint32_t rgb) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t *at = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            at[0] = static_cast<std::uint8_t>(rgb >> 16);
            at[1] = static_cast<std::uint8_t>(rgb >> 8);
            at[2] = static_cast<std::uint8_t>(rgb);
        }
}

// Draws all eight columns of a glyph, as the console does, clipped to the image.
void draw(RgbImage &image, int column, int row, const std::uint8_t *glyph, std::uint32_t text,
          std::uint32_t back) {
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
            // Cells sit seven pixels apart while glyphs are eight wide. The eighth column (j = 7)
            // lands on the first column of the cell to the right, as on the console. With 68
            // cells, the last starts at x 469.
            const int x = column * 7 + j;
            const int y = row * 8 + k;
            if (x >= image.width || y >= image.height)
                continue;
            // Column j of a row is bit 7 − j, leftmost first.
            const std::uint32_t rgb = (glyph[k] >> (7 - j)) & 1 ? text : back;
            std::uint8_t *at = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            at[0] = static_cast<std::uint8_t>(rgb >> 16);
            at[1] = static_cast<std::uint8_t>(rgb >> 8);
            at[2] = static_cast<std::uint8_t>(rgb);
        }
}

std::uint32_t random_colour(std::mt19937 &random) {
    return random() & 0xFFFFFF;
}

// Codes fill the even rows 68 at a time, so rows 0, 2 and 4 are full and row 6 holds the last 52.
// The odd rows stay screen background and must read as spaces.
TEST(TextReaderGeneratedFont, EveryCodeReadsBackInAnyColours) {
    const GeneratedFont &font = generated_font();
    std::mt19937 random(7);
    RgbImage image;
    fill(image, 0x000000);
    for (int code = 0; code < 256; ++code) {
        std::uint32_t text = random_colour(random);
        std::uint32_t back = random_colour(random);
        if (code == 0x60 || code == 0xE0)
            back = 0x000000; // a glyph and its inverse: told apart by the screen's background
        // The text colour may not equal the back colour, nor the black screen. A text colour that
        // equals the screen's is taken as background, and the cell reads as the inverse glyph.
        while (text == back || text == 0x000000)
            text = random_colour(random);
        // Drawn left to right, so each glyph's eighth column is covered by the next cell's first.
        // Only columns 0 to 6 survive, which the font keeps unique.
        draw(image, code % 68, code / 68 * 2, font.glyph(code), text, back);
    }
    const zelvo::ScreenCodes codes = TextReader(font.span()).read(image);
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(codes[code / 68 * 2][code % 68], font.reads_as[code]) << "code " << code;
    EXPECT_EQ(codes[1][0], ' ');
    EXPECT_EQ(codes[33][67], ' ');
}

TEST(TextReaderGeneratedFont, ReadsACellWhoseFirstColumnWasOverwritten) {
    const GeneratedFont &font = generated_font();
    RgbImage image;
    fill(image, 0x101010);
    const std::uint32_t backs[] = {0x202020, 0x0000C0, 0xC00000};
    // Right to left: each glyph's eighth column lands on the first column of the cell to its right,
    // already drawn, in another background colour.
    std::vector<int> drawn;
    // Codes 0x80 to 0xBF, leaving out 0x90, which reads as 0x05. That makes 63 glyphs, all on row
    // 5 from column 67 leftward. The background cycles with column % 3, so neighbours always
    // differ.
    for (int code = 0x80, column = 67, row = 5; code < 0xC0; ++code) {
        if (font.reads_as[code] != code)
            continue;
        draw(image, column, row, font.glyph(code), 0xFFFFFF, backs[column % 3]);
        drawn.push_back(code);
        if (--column < 0) {
            column = 67;
            ++row;
        }
    }
    const zelvo::ScreenCodes codes = TextReader(font.span()).read(image);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        // Recomputes each cell from the order of drawing: the i-th drawn glyph sits i columns left
        // of 67, wrapping to the next row after 68.
        const int column = 67 - static_cast<int>(i % 68);
        const int row = 5 + static_cast<int>(i / 68);
        EXPECT_EQ(codes[row][column], drawn[i]) << "cell " << column << "," << row;
    }
}

struct InverseCase {
    const char *name;
    std::uint32_t screen, text, back;
    int drawn, read;
};

void PrintTo(const InverseCase &c, std::ostream *out) {
    *out << c.name;
}

// 0x60 is sparse and 0xE0 its inverse: either drawn looks like the other drawn in swapped colours.
const InverseCase kInverse[] = {
    {"SparseOnScreenBackground", 0x000000, 0xFFFFFF, 0x000000, 0x60, 0x60},
    {"DenseOnScreenBackground", 0x000000, 0xFFFFFF, 0x000000, 0xE0, 0xE0},
    {"DarkTextOnLightScreen", 0xFFFFFF, 0x000000, 0xFFFFFF, 0xE0, 0xE0},
    {"TextColourIsScreenBackground", 0x00FF00, 0x00FF00, 0x0000FF, 0x60, 0xE0},
    {"NeitherColourOnScreenFewerTextPixels", 0x000000, 0xFF0000, 0x0000FF, 0xE0, 0x60},
};

class TextReaderInverse : public testing::TestWithParam<InverseCase> {};

// The colour that matches the screen is taken as background. In TextColourIsScreenBackground,
// 0x60's green pixels count as background, so the cell reads 0xE0. When neither colour is the
// screen's, the rarer one is text, so 0xE0 in red on blue reads as 0x60.
TEST_P(TextReaderInverse, ChoosesTheBackground) {
    const InverseCase &c = GetParam();
    const GeneratedFont &font = generated_font();
    RgbImage image;
    fill(image, c.screen);
    draw(image, 10, 10, font.glyph(c.drawn), c.text, c.back);
    EXPECT_EQ(TextReader(font.span()).read(image)[10][10], c.read);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TextReaderInverse, testing::ValuesIn(kInverse),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TextReaderGeneratedFont, UnreadableAndUniformCells) {
    const GeneratedFont &font = generated_font();
    const TextReader reader(font.span());
    RgbImage image;
    fill(image, 0x000000);
    // Three colours in columns 1-6.
    draw(image, 0, 0, font.glyph(0x41), 0xFFFFFF, 0x000000);
    // Turns the red byte of pixel (3, 2), inside cell 0's columns 1 to 6, to 0x80. That adds a
    // third colour, whether the pixel was white or black.
    image.rgb[(2 * 480 + 3) * 3] = 0x80;
    // A two-colour pattern that no glyph has, nor its inverse, on either set of columns.
    std::array<std::uint8_t, 8> stray{};
    std::mt19937 random(99);
    // Draws random rows until the pattern matches no glyph, no glyph's inverse, nor blank or full,
    // under both masks. No code could then honestly claim it.
    for (bool fits = true; fits;) {
        for (auto &byte : stray)
            byte = static_cast<std::uint8_t>(random());
        fits = false;
        for (int code = 0; code < 256 && !fits; ++code)
            for (std::uint8_t mask : {std::uint8_t{0xFE}, std::uint8_t{0x7E}}) {
                const std::uint64_t bits = columns_of(stray.data(), mask);
                const std::uint64_t glyph = columns_of(font.glyph(code), mask);
                fits = fits || bits == glyph || (~bits & all_of(mask)) == glyph || bits == 0 ||
                       bits == all_of(mask);
            }
    }
    draw(image, 2, 0, stray.data(), 0xFFFFFF, 0x000000);
    // Cells of one colour: the screen's, and another.
    const std::uint8_t solid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Green on green: a cell of one colour, not the screen's, which must still read as a space.
    // Cell 6 stays screen black and is checked as the other uniform case.
    draw(image, 4, 0, solid, 0x00FF00, 0x00FF00);

    const zelvo::ScreenCodes codes = reader.read(image);
    EXPECT_EQ(codes[0][0], zelvo::kUnmatched);
    EXPECT_EQ(codes[0][2], zelvo::kUnmatched);
    EXPECT_EQ(codes[0][4], ' ');
    EXPECT_EQ(codes[0][6], ' ');
    EXPECT_EQ(TextReader::background_of(image), 0x000000u);
}

TEST(TextReaderGeneratedFont, CellsOutsideASmallImageAreUnmatched) {
    const GeneratedFont &font = generated_font();
    // A 100 × 20 image. Cell 13 spans x 91 to 98 and y 8 to 15, inside it. Cell 14 starts at x 98
    // and would run past the right edge, and row 2 starts at y 16 and would run past the bottom,
    // so both are unmatched.
    RgbImage image{100, 20, std::vector<std::uint8_t>(100 * 20 * 3)};
    draw(image, 13, 1, font.glyph(0x42), 0xFFFFFF, 0x000000);
    const zelvo::ScreenCodes codes = TextReader(font.span()).read(image);
    EXPECT_EQ(codes[1][13], 0x42); // x 91-97, y 8-15: inside
    EXPECT_EQ(codes[1][14], zelvo::kUnmatched);
    EXPECT_EQ(codes[2][0], zelvo::kUnmatched);
}

// ---- text ----

TEST(ScreenText, LinesOfSixtyEightCharacters) {
    struct Cell {
        int code;
        zelvo::TextStyle style;
        std::string shown;
    };
    // kUnmatched, control codes, 0x7F, 0xC3, and any code above 0x7F in Ascii style print as '?'.
    // Blank glyphs print as spaces, and some high codes get their UTF-8 character in Utf8 style.
    const Cell cells[] = {
        {'A', zelvo::TextStyle::Ascii, "A"},  {'~', zelvo::TextStyle::Ascii, "~"},
        {0x00, zelvo::TextStyle::Ascii, " "}, {0xFF, zelvo::TextStyle::Utf8, " "},
        {0x20, zelvo::TextStyle::Ascii, " "}, {zelvo::kUnmatched, zelvo::TextStyle::Utf8, "?"},
        {0x85, zelvo::TextStyle::Ascii, "?"}, {0x85, zelvo::TextStyle::Utf8, "\xC3\xA0"},
        {0xA4, zelvo::TextStyle::Utf8, "ñ"},  {0xA8, zelvo::TextStyle::Utf8, "¿"},
        {0xDC, zelvo::TextStyle::Utf8, "▄"},  {0xFE, zelvo::TextStyle::Utf8, "■"},
        {0xC3, zelvo::TextStyle::Utf8, "?"},  {0x7F, zelvo::TextStyle::Utf8, "?"},
        {0x0D, zelvo::TextStyle::Ascii, "?"},
    };
    for (const Cell &cell : cells) {
        zelvo::ScreenCodes codes{};
        for (auto &line : codes)
            line.fill(' ');
        // A single marked cell in a blank grid: row 3, column 5, so the expected fourth line has 5
        // spaces, the character and 62 spaces.
        codes[3][5] = cell.code;
        const std::string text = zelvo::to_text(codes, cell.style);
        const std::string blank(68, ' ');
        const std::string expected = blank + '\n' + blank + '\n' + blank + '\n' +
                                     std::string(5, ' ') + cell.shown + std::string(62, ' ') + '\n';
        EXPECT_EQ(text.substr(0, expected.size()), expected) << "code " << cell.code;
        EXPECT_EQ(text.size(), expected.size() + 30 * 69) << "code " << cell.code;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34);
    }
}

// ---- the real console and its font ----

// The reader relies on this: no two printable characters look alike on their first seven columns.
TEST(ConsoleFont, PrintableAsciiGlyphsDifferOnSevenColumns) {
    // Only columns 0 to 6 are compared, since the console overwrites each glyph's eighth column
    // with its right neighbour.
    std::set<std::uint64_t> seen;
    for (int code = 0x21; code <= 0x7E; ++code)
        EXPECT_TRUE(seen.insert(columns_of(&msx[code * 8], 0xFE)).second)
            << "'" << static_cast<char>(code) << "' looks like an earlier character";
}

struct Print {
    int column, row;
    std::uint32_t text, back;
    std::string bytes;
};

struct ConsoleCase {
    const char *name;
    int mode;
    std::uint32_t screen; // background colour of the clear
    std::vector<Print> prints;
};

void PrintTo(const ConsoleCase &c, std::ostream *out) {
    *out << c.name;
}

// 32-bit colours as the console takes them, red in the low byte: kRed is 0xFF0000FF, as format 3
// stores red.
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kBlue = 0xFFFF0000;
constexpr std::uint32_t kYellow = 0xFF00FFFF;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kDarkRed = 0xFF000080;

// The printable characters in two halves, each short enough for one row.
std::string printable(int half) {
    std::string text;
    // The 94 characters 0x21 to 0x7E, split into two halves of 47 so that each fits a 68-cell row.
    for (char c = 0x21; c <= 0x7E; ++c)
        text += c;
    return half == 0 ? text.substr(0, 47) : text.substr(47);
}

const ConsoleCase kConsoleCases[] = {
    {"MenuMode3",
     3,
     0,
     {{26, 0, kWhite, 0, "###################"},
      {26, 1, kWhite, 0, "Zelvorandikast v1.0"},
      {1, 6, kWhite, 0, "Pulse X para Ocultar la Carpeta PHOTO"},
      {1, 18, kWhite, 0, "Pulse Pad digital -> para Ocultar la Carpeta Game150"},
      {1, 26, kWhite, 0, "Pulse START para Salir de la aplicacion"},
      {47, 33, kWhite, 0, "By Quorvendelastrink"}}},
    {"YellowOnBlueMode0",
     0,
     kBlue,
     {{0, 0, kYellow, kBlue, "Ocultando Carpeta Photo"},
      {0, 1, kYellow, kBlue, printable(0)},
      {0, 2, kYellow, kBlue, printable(1)}}},
    {"BlackOnWhiteMode1",
     1,
     kWhite,
     {{0, 0, kBlack, kWhite, "Mostrando Carpeta... Espere..."},
      {3, 20, kBlack, kWhite, printable(1)}}},
    {"GreenOnDarkRedMode2",
     2,
     kDarkRed,
     {{0, 0, kGreen, kDarkRed, "Saliendo... Espere..."},
      {20, 32, kGreen, kDarkRed, printable(0)},
      {0, 33, kGreen, kDarkRed, printable(1)}}},
    {"ColoursMixedOnOneScreen",
     3,
     kBlack,
     {{0, 2, kWhite, kBlack, "white on black"},
      {20, 2, kRed, kBlue, "red on blue"},
      {40, 2, kBlack, kYellow, "black on yellow"},
      {0, 3, kGreen, kBlack, printable(0)},
      {21, 4, kRed, kBlack, printable(1)}}},
    // The eighth column of each cell is overwritten by the cell to its right, here in other
    // colours, and full blocks (read as blanks) sit between letters.
    {"NeighboursInOtherColours",
     0,
     kBlack,
     {{10, 5, kWhite, kBlack, "A"},
      {11, 5, kRed, kYellow, "W"},
      {12, 5, kBlue, kWhite, "m"},
      {13, 5, kYellow, kBlack, "\xDB"},
      {14, 5, kWhite, kBlack, "Z\xDB#\xDB@"}}},
};

class ConsoleText : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleText, ReadsBackWhatWasPrinted) {
    const ConsoleCase &c = GetParam();
    std::vector<std::uint8_t> vram(static_cast<std::size_t>(kLine) * kLines * 4);
    // Both colours are set before init, so the clear it does paints the case's screen colour.
    pspDebugScreenSetBackColor(c.screen);
    pspDebugScreenSetTextColor(kWhite);
    pspDebugScreenInitEx(vram.data(), c.mode, 0);

    std::vector<std::string> expected(34, std::string(68, ' '));
    for (const Print &print : c.prints) {
        // Each print stays on one row, so the expected grid is filled cell by cell without
        // wrapping.
        ASSERT_LE(print.column + print.bytes.size(), 68u) << "each print stays on its row";
        pspDebugScreenSetXY(print.column, print.row);
        pspDebugScreenSetTextColor(print.text);
        pspDebugScreenSetBackColor(print.back);
        // The console reports the bytes it printed. A short count would leave cells that
        // `expected` claims.
        ASSERT_EQ(pspDebugScreenPrintf("%s", print.bytes.c_str()),
                  static_cast<int>(print.bytes.size()));
        for (std::size_t i = 0; i < print.bytes.size(); ++i) {
            const char ch = print.bytes[i];
            // 0xDB, the full block, draws a cell of one colour, which the reader reports as a
            // space.
            expected[print.row][print.column + i] = ch == '\xDB' ? ' ' : ch;
        }
    }

    // The console drew in the case's mode, and the render reads that same mode back through the
    // same 512-wide layout.
    const RgbImage image = zelvo::render({vram, 0, kLine, c.mode});
    const std::string text = zelvo::to_text(TextReader().read(image));
    std::string want;
    for (const std::string &line : expected)
        want += line + '\n';
    EXPECT_EQ(text, want);
}

INSTANTIATE_TEST_SUITE_P(Screens, ConsoleText, testing::ValuesIn(kConsoleCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- PNG ----

TEST(ScreenPng, SavedPictureReadsBackPixelForPixel) {
    RgbImage image;
    // 1440 is the bytes in one 480-pixel row. Adding the row number keeps rows from repeating the
    // same byte run.
    for (std::size_t i = 0; i < image.rgb.size(); ++i)
        image.rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 1440);
    // The process ID keeps concurrent test runs from writing the same file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("zelvo-screen-" + std::to_string(::getpid()) + ".png");
    zelvo::save_png(image, path);

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << png.message;
    EXPECT_EQ(png.width, 480u);
    EXPECT_EQ(png.height, 272u);
    // Asks libpng for plain 8-bit RGB, the layout of RgbImage, whatever the file stores.
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(png));
    // A row stride of 0 tells libpng the rows are packed, as they are in `image.rgb`.
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, back.data(), 0, nullptr)) << png.message;
    std::filesystem::remove(path);
    EXPECT_EQ(back, image.rgb);
}

} // namespace
