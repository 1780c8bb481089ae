#include "tools/text/printable.h"

#include <cstdint>
#include <cstdio>

namespace zelvo {

namespace {

// The length of the well-formed UTF-8 sequence starting `text`, or 0 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
std::size_t sequence_length(std::string_view text) {
    struct Lead {
        unsigned char first, last; // lead bytes
        std::size_t length;
        unsigned char second_low, second_high; // the range the second byte may take
    };
    static constexpr Lead kLeads[] = {
        {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
        {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
        {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (const Lead &lead : kLeads) {
        if (byte(0) < lead.first || byte(0) > lead.last)
            continue;
        if (text.size() < lead.length || byte(1) < lead.second_low || byte(1) > lead.second_high)
            return 0;
        for (std::size_t i = 2; i < lead.length; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF)
                return 0;
        return lead.length;
    }
    return 0;
}

// The next character of a text: its length in bytes, and whether it may reach a terminal as it is
// (a control character, a C1 control or a byte that is not well-formed UTF-8 may not).
struct Character {
    std::size_t length;
    bool shown;
};

Character next_character(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80)
        return {1, byte >= 0x20 && byte != 0x7F};
    const std::size_t length = sequence_length(text);
    if (length == 0)
        return {1, false};
    // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F.
    const bool c1_control =
        length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    return {length, !c1_control};
}

void escape(std::string &out, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

std::string escaped(std::string_view text, bool in_quotes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Character c = next_character(text.substr(i));
        const char first = text[i];
        if (c.shown && first != '\\' && !(in_quotes && first == '"')) {
            out.append(text.substr(i, c.length));
            i += c.length;
            continue;
        }
        for (const std::size_t end = i + c.length; i < end; ++i)
            escape(out, static_cast<unsigned char>(text[i]));
    }
    return out;
}

} // namespace

bool well_formed_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length =
            static_cast<unsigned char>(text[i]) < 0x80 ? 1 : sequence_length(text.substr(i));
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string printable(std::string_view text) {
    return escaped(text, false);
}

std::string printable_quoted(std::string_view text) {
    std::string quoted = escaped(text, true);
    quoted.insert(quoted.begin(), '"');
    quoted.push_back('"');
    return quoted;
}

bool is_printable(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Character c = next_character(text.substr(i));
        if (!c.shown)
            return false;
        i += c.length;
    }
    return true;
}

} // namespace zelvo
