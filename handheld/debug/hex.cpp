/*
 * Converts between bytes or 32-bit numbers and hex text. Every encoder writes lowercase digits
 * from kDigits, and every decoder accepts either case through digit_value. Register values pass
 * through the byte routines: register_hex splits a value into bytes with the lowest byte first,
 * and parse_register_hex reassembles them in that order. Any malformed input yields nullopt, never
 * a partial result.
 */
#include "handheld/debug/hex.h"

namespace zelvo::gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Gives 0 to 15 for a digit of either case and nullopt for anything else, which is how every
// decoder here rejects text that is not hex.
std::optional<std::uint8_t> digit_value(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

} // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // The high nibble comes first, so 0x5a is written as "5a".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string to_hex(std::string_view text) {
    // Treats each character as a raw byte, so "OK" becomes "4f4b".
    return to_hex(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> bytes_from_hex(std::string_view text) {
    // An odd length would leave half a byte, so the whole text is refused.
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = digit_value(text[i]);
        const auto low = digit_value(text[i + 1]);
        if (!high || !low)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return bytes;
}

std::optional<std::uint32_t> parse_hex(std::string_view text) {
    // Leading zeros are allowed, but no more than 32 bits of value.
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    // Stripping stops at one character, so "0000" keeps a single "0". More than eight significant
    // digits cannot fit in 32 bits, and an empty input stays empty and is refused.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const auto d = digit_value(c);
        if (!d)
            return std::nullopt;
        // For "1f" the value goes from 0 to 0x1 to 0x1f.
        value = value << 4 | *d;
    }
    return value;
}

std::string hex_number(std::uint32_t value) {
    std::string text;
    // The do-while makes zero give "0". Digits are prepended, so there are no leading zeros:
    // 0x8900184 gives "8900184".
    do {
        text.insert(text.begin(), kDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::string hex_byte(std::uint32_t value) {
    // Only the low eight bits are used; higher bits are ignored.
    return {kDigits[(value >> 4) & 15], kDigits[value & 15]};
}

std::string register_hex(std::uint32_t value) {
    // The least significant byte goes first, matching the target's byte order.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return to_hex(bytes);
}

std::optional<std::uint32_t> parse_register_hex(std::string_view text) {
    // Exactly eight digits, once accepted by bytes_from_hex, guarantee the four bytes read below.
    if (text.size() != 8)
        return std::nullopt;
    const auto bytes = bytes_from_hex(text);
    if (!bytes)
        return std::nullopt;
    const std::vector<std::uint8_t> &b = *bytes;
    // Reassembles with b[0] lowest, so "84019008" becomes 0x08900184.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

} // namespace zelvo::gdb
