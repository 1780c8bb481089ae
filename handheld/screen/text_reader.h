// Reads the console's text back from the picture: each 7 x 8 cell of the 68 x 34 grid is matched
// against the console's font.
//
// A cell is compared on its first seven pixel columns, all eight rows: the eighth column of a glyph
// lies under the next cell and is overwritten by whatever is drawn there. A cell must show exactly
// two colours, one for the set pixels and one for the clear ones, whichever colours they are; a
// cell of one colour reads as a space (so does a full block). When two readings fit (a glyph and
// its inverse), the one whose background is the screen's most common colour wins, then the one
// with fewer text pixels. When the seven columns fit no glyph, the cell is read once more without
// its first column, which a glyph drawn later in the cell to its left overwrites; glyphs that
// differ only in that column cannot then be told apart. Glyphs whose seven columns are alike read
// as one code: printable ASCII first, then the lowest code.
#pragma once

#include "handheld/screen/screen.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace zelvo {

inline constexpr int kTextColumns = 68;
inline constexpr int kTextRows = 34;
inline constexpr int kCellWidth = 7;
inline constexpr int kCellHeight = 8;
inline constexpr int kUnmatched = -1;

// The code read in each cell, [row][column]; kUnmatched where no glyph fits.
using ScreenCodes = std::array<std::array<int, kTextColumns>, kTextRows>;

class TextReader {
  public:
    // Matches against the console's own font `msx`.
    TextReader();
    // Matches against `font`: 256 glyphs of 8 bytes, top row first, bit 7 leftmost.
    explicit TextReader(std::span<const std::uint8_t, 2048> font);

    ScreenCodes read(const RgbImage &image) const;
    // The code in cell (column, row); `background` is the screen's most common colour (0xRRGGBB).
    int read_cell(const RgbImage &image, int column, int row, std::uint32_t background) const;

    // The screen's most common colour over the text grid.
    static std::uint32_t background_of(const RgbImage &image);

  private:
    using Patterns = std::unordered_map<std::uint64_t, int>;
    static void add(Patterns &patterns, std::uint64_t pattern, int code);
    int match(const RgbImage &image, int x0, int y0, int first_column, const Patterns &patterns,
              std::uint32_t background) const;

    Patterns seven_columns_; // glyph bits 7-1 of each row -> code
    Patterns six_columns_;   // glyph bits 6-1 of each row -> code
};

enum class TextStyle {
    Ascii, // printable ASCII as itself, blanks as ' ', every other code and kUnmatched as '?'
    Utf8,  // as Ascii, but the accented letters and symbols of 0x80-0xBF and 0xD8-0xFE in UTF-8
};

// 34 lines of 68 characters, each ended by '\n'.
std::string to_text(const ScreenCodes &codes, TextStyle style = TextStyle::Ascii);

} // namespace zelvo
