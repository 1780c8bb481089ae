// Text that comes from a file or a guest (a module's name, a package's keys, a folder's name), made
// safe to print: no control character ever reaches a terminal raw, where it could retitle, clear
// or reprogram it.
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

// `text` with each control character (below 0x20, 0x7F, and U+0080-U+009F), each byte that is not
// part of well-formed UTF-8, and the backslash written as \xNN (one escape per byte); everything
// else, printable UTF-8 included, as it is.
std::string printable(std::string_view text);

// Whether `text` is well-formed UTF-8 throughout (ASCII included, controls too).
bool well_formed_utf8(std::string_view text);

// printable() in double quotes, a double quote inside written as \x22.
std::string printable_quoted(std::string_view text);

// Whether `text` is well-formed UTF-8 without a control character: what `printable` shows as it
// is, the backslash aside.
bool is_printable(std::string_view text);

} // namespace zelvo
