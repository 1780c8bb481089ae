// Little-endian fields in byte buffers, shared by the PBP and PARAM.SFO code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace zelvo::pbp::bytes {

// The caller has checked that the field lies within `data`.
inline std::uint16_t u16_at(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

inline std::uint32_t u32_at(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

inline void append_u16(std::vector<std::uint8_t> &out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append_u32(std::vector<std::uint8_t> &out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// "0x0000ABCD"-style text for messages.
inline std::string hex(std::uint64_t value, int digits = 8) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// "00 50 42 50"-style text for magic numbers in messages.
inline std::string hex_bytes(std::span<const std::uint8_t> data) {
    std::string text;
    for (std::uint8_t byte : data) {
        char part[4];
        std::snprintf(part, sizeof part, "%02X", byte);
        if (!text.empty())
            text += ' ';
        text += part;
    }
    return text;
}

} // namespace zelvo::pbp::bytes
