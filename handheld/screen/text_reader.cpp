/*
 * Builds two look-up maps from a 2048-byte font, each from a glyph's bit pattern to its code: one
 * over a cell's seven left pixel columns and one over columns 1-6. read finds the most common
 * colour over the text grid with background_of, then reads every cell with read_cell. read_cell
 * tries the seven-column map through match and falls back to the six-column one. match splits a
 * cell into its two colours, tries each as the text colour, and settles ties by background, then
 * text pixel count, then code preference. to_text turns the resulting codes into lines of text.
 */
#include "handheld/screen/text_reader.h"

#include "console/font.h"

#include <algorithm>
#include <bit>
#include <string_view>

namespace zelvo {

namespace {

constexpr std::uint8_t kSevenColumns = 0xFE; // pixel columns 0-6 are bits 7-1
constexpr std::uint8_t kSixColumns = 0x7E;   // pixel columns 1-6

constexpr bool printable_ascii(int code) {
    return code >= 0x20 && code <= 0x7E;
}

// Lower is preferred: printable ASCII first, then by code.
constexpr int preference(int code) {
    // For example, 'A' (0x41) scores 0x41 and code 0x01 scores 0x101, so any printable ASCII code
    // beats any other code, and the lower code wins within each group.
    return printable_ascii(code) ? code : 0x100 + code;
}

// Packs row k of the glyph, masked to the wanted columns, into byte k, top row lowest. Pixel
// column j sits at bit 8k + 7 - j, the same place match puts it in first_bits. code * 8 + k stays
// within 0-2047 for codes 0-255.
std::uint64_t glyph_pattern(std::span<const std::uint8_t, 2048> font, int code,
                            std::uint8_t columns) {
    std::uint64_t pattern = 0;
    for (int k = 0; k < kCellHeight; ++k)
        pattern |= std::uint64_t{static_cast<std::uint8_t>(font[code * 8 + k] & columns)}
                   << (8 * k);
    return pattern;
}

// The column mask repeated in all eight row bytes: 0x7E gives 0x7E7E7E7E7E7E7E7E.
std::uint64_t full_mask(std::uint8_t columns) {
    std::uint64_t mask = 0;
    for (int k = 0; k < kCellHeight; ++k)
        mask |= std::uint64_t{columns} << (8 * k);
    return mask;
}

// MSX characters 0x80-0xBF and 0xD8-0xFE; empty where there is no single character for the glyph.
constexpr std::string_view kUtf8High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", // 0x80
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", // 0x90
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", // 0xA0
    "Ã", "ã", "Ĩ", "ĩ", "Õ", "õ", "Ũ", "ũ", "Ĳ", "ĳ", "¾", "∽", "◇", "‰", "¶", "§", // 0xB0
    "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  // 0xC0
    "",  "",  "",  "",  "",  "",  "",  "",  "Δ", "‡", "ω", "█", "▄", "▌", "▐", "▀", // 0xD0
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "∈", "∩", // 0xE0
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "",  // 0xF0
};

} // namespace

TextReader::TextReader() : TextReader(std::span<const std::uint8_t, 2048>(msx, 2048)) {}

TextReader::TextReader(std::span<const std::uint8_t, 2048> font) {
    // All 256 codes go into both maps. Glyphs that share a pattern once columns are masked
    // collapse into one entry, and add decides which code it keeps.
    for (int code = 0; code < 256; ++code) {
        add(seven_columns_, glyph_pattern(font, code, kSevenColumns), code);
        add(six_columns_, glyph_pattern(font, code, kSixColumns), code);
    }
}

void TextReader::add(Patterns &patterns, std::uint64_t pattern, int code) {
    // try_emplace leaves an existing entry untouched, so a duplicate pattern replaces its code
    // only when the new code has the better preference.
    auto [it, inserted] = patterns.try_emplace(pattern, code);
    if (!inserted && preference(code) < preference(it->second))
        it->second = code;
}

std::uint32_t TextReader::background_of(const RgbImage &image) {
    std::unordered_map<std::uint32_t, int> counts;
    // The grid covers 68 x 7 = 476 by 34 x 8 = 272 pixels, capped by the image's own size.
    const int width = std::min(image.width, kTextColumns * kCellWidth);
    const int height = std::min(image.height, kTextRows * kCellHeight);
    const auto row_bytes = static_cast<std::size_t>(image.width) * 3;
    const auto colour_at = [](const std::uint8_t *p) {
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    };
    // Counted a run of one colour at a time, straight from the rows' bytes: a screen is mostly
    // long runs.
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *p = image.rgb.data() + static_cast<std::size_t>(y) * row_bytes;
        // A row's first run starts at its first pixel. Each colour change adds the finished run,
        // and the last run is added after the loop; a row A A B adds 2 to A and 1 to B.
        std::uint32_t colour = colour_at(p);
        int run = 0;
        for (int x = 0; x < width; ++x, p += 3) {
            const std::uint32_t here = colour_at(p);
            if (here != colour) {
                counts[colour] += run;
                colour = here;
                run = 0;
            }
            ++run;
        }
        counts[colour] += run;
    }
    std::uint32_t best = 0;
    // Starting at -1 makes the first colour always win the first comparison. Equal counts go to
    // the lower colour value, so the result does not depend on the map's iteration order. With no
    // rows counted, the result is 0.
    int best_count = -1;
    for (const auto &[colour, count] : counts)
        if (count > best_count || (count == best_count && colour < best)) {
            best = colour;
            best_count = count;
        }
    return best;
}

int TextReader::match(const RgbImage &image, int x0, int y0, int first_column,
                      const Patterns &patterns, std::uint32_t background) const {
    // The cell's colours: exactly two, or it is a space (one) or unreadable (more).
    std::uint32_t first = image.pixel(x0 + first_column, y0);
    std::uint32_t second = first;
    std::uint64_t first_bits = 0; // bit 8k + 7 - j: pixel (j, k) has the first colour
    for (int k = 0; k < kCellHeight; ++k)
        for (int j = first_column; j < kCellWidth; ++j) {
            const std::uint32_t colour = image.pixel(x0 + j, y0 + k);
            if (colour == first)
                first_bits |= std::uint64_t{1} << (8 * k + 7 - j);
            else if (second == first)
                second = colour;
            else if (colour != second)
                return kUnmatched;
        }
    if (second == first)
        return ' ';
    // With first_column 0 the mask is 0xFE in every row; with 1 it is 0xFE & 0x7F = 0x7E, matching
    // the six-column map. second_bits is the complement of first_bits inside that mask.
    const std::uint64_t mask =
        full_mask(static_cast<std::uint8_t>(kSevenColumns & (0xFFu >> first_column)));
    const std::uint64_t second_bits = ~first_bits & mask;

    // Reading the first colour as text, or the second.
    const auto as_first = patterns.find(first_bits);
    const auto as_second = patterns.find(second_bits);
    const bool first_fits = as_first != patterns.end();
    const bool second_fits = as_second != patterns.end();
    // When only one colour reads as a glyph, that reading wins outright.
    if (first_fits != second_fits)
        return first_fits ? as_first->second : as_second->second;
    if (!first_fits)
        return kUnmatched;
    // Both fit: the background is the screen's, else the colour covering more of the cell.
    if (second == background)
        return as_first->second;
    if (first == background)
        return as_second->second;
    // The text colour is expected to cover less of the cell, so the reading with fewer set pixels
    // wins. The last tie goes to the more preferred code, and to the first colour's reading when
    // they are equal.
    const int first_count = std::popcount(first_bits);
    const int second_count = std::popcount(second_bits);
    if (first_count != second_count)
        return first_count < second_count ? as_first->second : as_second->second;
    return preference(as_first->second) <= preference(as_second->second) ? as_first->second
                                                                         : as_second->second;
}

int TextReader::read_cell(const RgbImage &image, int column, int row,
                          std::uint32_t background) const {
    const int x0 = column * kCellWidth;
    const int y0 = row * kCellHeight;
    // Cells that fall partly or wholly outside the image read as kUnmatched, so a smaller image
    // yields only part of the grid.
    if (column < 0 || row < 0 || x0 + kCellWidth > image.width || y0 + kCellHeight > image.height)
        return kUnmatched;
    const int code = match(image, x0, y0, 0, seven_columns_, background);
    if (code != kUnmatched)
        return code;
    // Retried ignoring column 0, which the glyph of the cell to the left may have overwritten.
    return match(image, x0, y0, 1, six_columns_, background);
}

ScreenCodes TextReader::read(const RgbImage &image) const {
    // Computed once per image and shared by every cell.
    const std::uint32_t background = background_of(image);
    ScreenCodes codes{};
    for (int row = 0; row < kTextRows; ++row)
        for (int column = 0; column < kTextColumns; ++column)
            codes[row][column] = read_cell(image, column, row, background);
    return codes;
}

std::string to_text(const ScreenCodes &codes, TextStyle style) {
    std::string text;
    text.reserve(kTextRows * (kTextColumns + 1));
    for (const auto &line : codes) {
        for (int code : line) {
            // Codes 0x00, 0x20 and 0xFF all print as a blank. kUnmatched (-1) is neither printable
            // nor in 0x80-0xFF, so it falls through to '?'.
            if (code == 0x00 || code == 0x20 || code == 0xFF)
                text += ' ';
            else if (printable_ascii(code))
                text += static_cast<char>(code);
            else if (style == TextStyle::Utf8 && code >= 0x80 && code <= 0xFF &&
                     !kUtf8High[code - 0x80].empty())
                text += kUtf8High[code - 0x80];
            else
                text += '?';
        }
        text += '\n';
    }
    return text;
}

} // namespace zelvo
