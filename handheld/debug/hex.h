// Hexadecimal as the GDB remote protocol writes it: numbers in big-endian digits ("8900184"),
// byte strings as two digits a byte, register values in the target's (little-endian) byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::gdb {

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
// Two digits per byte; nullopt for an odd length or a character that is no hex digit.
std::optional<std::vector<std::uint8_t>> bytes_from_hex(std::string_view text);

// A number in hex digits, at most 32 bits; nullopt when empty, too long or not hex.
std::optional<std::uint32_t> parse_hex(std::string_view text);
std::string hex_number(std::uint32_t value);                            // "8900184"
std::string hex_byte(std::uint32_t value);                              // "05"
std::string register_hex(std::uint32_t value);                          // 0x08900184 -> "84019008"
std::optional<std::uint32_t> parse_register_hex(std::string_view text); // eight digits

} // namespace zelvo::gdb
