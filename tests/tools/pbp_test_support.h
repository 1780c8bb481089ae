// Helpers for the package tests: files, scratch folders, running the tool, and the bytes of the
// PARAM.SFO that our package must hold, written out by hand.
#pragma once

#include "tests/support/scratch.h"
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace pbp_test {

using Bytes = std::vector<std::uint8_t>;
using zelvo::test::shell_quoted;
using zelvo::test::TempDir;

inline Bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

struct ToolRun {
    int status;         // exit status, or -1 if the tool did not exit normally
    std::string output; // stdout and stderr together
};

// Runs the pbp tool with `args` and collects what it prints.
inline ToolRun run_pbp(const std::vector<std::string> &args) {
    std::string command = shell_quoted(ZELVO_PBP_TOOL);
    for (const auto &arg : args)
        command += " " + shell_quoted(arg);
    command += " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, "popen failed"};
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    const int raw = ::pclose(pipe);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

inline std::uint32_t le32(const Bytes &bytes, std::size_t at) {
    return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

inline void put_le32(Bytes &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void put_le16(Bytes &bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Concatenates byte groups; text pieces keep their embedded zero bytes.
struct Piece {
    Bytes bytes;
    Piece(std::initializer_list<std::uint8_t> list) : bytes(list) {}
    Piece(Bytes whole) : bytes(std::move(whole)) {}
    template <std::size_t N> Piece(const char (&text)[N]) : bytes(text, text + N - 1) {}
    static Piece zeros(std::size_t count) {
        Piece piece{};
        piece.bytes.assign(count, 0);
        return piece;
    }
};

inline Bytes cat(std::initializer_list<Piece> pieces) {
    Bytes out;
    for (const auto &piece : pieces)
        out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
    return out;
}

// PARAM.SFO of Zelvorandikast's package: eight keys, 148-byte header and index, 84-byte key table
// (82 bytes of keys and 2 of padding), 176-byte data table.
inline Bytes expected_param_sfo() {
    return cat({
        // header: magic, version 1.1, key table at 148, data table at 232, 8 entries
        {0x00, 'P', 'S', 'F'},
        {0x01, 0x01, 0x00, 0x00},
        {0x94, 0x00, 0x00, 0x00},
        {0xE8, 0x00, 0x00, 0x00},
        {0x08, 0x00, 0x00, 0x00},
        // index: key offset, format, used length, maximum length, data offset
        {0x00, 0x00, 0x04, 0x04, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x00, 0, 0, 0}, // BOOTABLE
        {0x09, 0x00, 0x04, 0x02, 0x03, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0}, // CATEGORY
        {0x12, 0x00, 0x04, 0x02, 0x0A, 0, 0, 0, 0x10, 0, 0, 0, 0x08, 0, 0, 0}, // DISC_ID
        {0x1A, 0x00, 0x04, 0x02, 0x05, 0, 0, 0, 0x08, 0, 0, 0, 0x18, 0, 0, 0}, // DISC_VERSION
        {0x27, 0x00, 0x04, 0x04, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x20, 0, 0, 0}, // PARENTAL_LEVEL
        {0x36, 0x00, 0x04, 0x02, 0x05, 0, 0, 0, 0x08, 0, 0, 0, 0x24, 0, 0, 0}, // PSP_SYSTEM_VER
        {0x45, 0x00, 0x04, 0x04, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x2C, 0, 0, 0}, // REGION
        {0x4C, 0x00, 0x04, 0x02, 0x0F, 0, 0, 0, 0x80, 0, 0, 0, 0x30, 0, 0, 0}, // TITLE
        // keys
        "BOOTABLE\0CATEGORY\0DISC_ID\0DISC_VERSION\0PARENTAL_LEVEL\0PSP_SYSTEM_"
        "VER\0REGION\0TITLE\0",
        {0, 0},
        // values
        {0x01, 0x00, 0x00, 0x00},
        {'M', 'G', 0x00, 0x00},
        "ZELV00001\0",
        Piece::zeros(16 - 10),
        {'1', '.', '0', '0', 0x00, 0x00, 0x00, 0x00},
        {0x01, 0x00, 0x00, 0x00},
        {'1', '.', '0', '0', 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x80, 0x00, 0x00},
        "Zelvorandikast\0",
        Piece::zeros(128 - 15),
    });
}

} // namespace pbp_test
