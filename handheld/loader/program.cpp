#include "handheld/loader/program.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelvo {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 4> kPackageMagic = {0x00, 'P', 'B', 'P'};
constexpr std::string_view kGamesFolder[] = {"PSP", "GAME150"};
constexpr std::string_view kPackageName = "EBOOT.PBP";

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::toupper(x) == std::toupper(y);
    });
}

// The first bytes of a file, fewer when it is shorter; empty when it cannot be opened (the
// module loader then reports that).
std::vector<std::uint8_t> read_head(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> head(kPackageMagic.size());
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return {head.begin(), head.begin() + std::max<std::streamsize>(in.gcount(), 0)};
}

// An absolute path with symbolic links followed, so that a package reached through a link (or
// through "..") is still found inside the Memory Stick folder.
std::optional<fs::path> resolved(const fs::path &path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error)
        return std::nullopt;
    fs::path canonical = fs::weakly_canonical(absolute, error);
    if (error)
        return std::nullopt;
    return canonical;
}

} // namespace

ProgramKind program_kind(std::span<const std::uint8_t> head) {
    return head.size() >= kPackageMagic.size() &&
                   std::equal(kPackageMagic.begin(), kPackageMagic.end(), head.begin())
               ? ProgramKind::Package
               : ProgramKind::ModuleFile;
}

Program parse_package(std::span<const std::uint8_t> bytes, const fs::path &name) {
    Program program;
    program.kind = ProgramKind::Package;
    program.file = name;
    try {
        program.package = pbp::Package::parse(bytes);
    } catch (const pbp::FormatError &e) {
        throw PackageError("bad package " + name.string() + ": " + e.what());
    }
    try {
        program.module = parse_module(program.package->data_psp());
    } catch (const LoadError &e) {
        throw PackageError("bad package " + name.string() +
                           ": its DATA.PSP is not a module file: " + e.what());
    }
    return program;
}

void check_program_head(std::span<const std::uint8_t> head, std::uint64_t size,
                        const fs::path &name) {
    if (size > kMaxProgramBytes)
        throw LoadError(name.string() + ": " + std::to_string(size) +
                        " bytes, more than a module file or package holds (at most " +
                        std::to_string(kMaxProgramBytes >> 20) + " MB)");
    if (program_kind(head) == ProgramKind::Package)
        return;
    try {
        check_elf_magic(head);
    } catch (const LoadError &e) {
        throw LoadError(name.string() + ": " + e.what());
    }
}

Program parse_program(std::span<const std::uint8_t> bytes, const fs::path &name) {
    if (program_kind(bytes) == ProgramKind::Package)
        return parse_package(bytes, name);
    Program program;
    program.file = name;
    try {
        program.module = parse_module(bytes);
    } catch (const LoadError &e) {
        throw LoadError(name.string() + ": " + e.what());
    }
    return program;
}

Program read_program(const fs::path &file) {
    if (program_kind(read_head(file)) == ProgramKind::Package)
        return parse_package(read_file_bytes(file), file);
    Program program;
    program.file = file;
    program.module = read_module(file);
    return program;
}

std::optional<std::string> launcher_path(const fs::path &package_file, const fs::path &ms0) {
    const std::optional<fs::path> file = resolved(package_file);
    const std::optional<fs::path> root = resolved(ms0);
    if (!file || !root)
        return std::nullopt;

    std::vector<std::string> parts;
    for (const fs::path &part : file->lexically_relative(*root))
        parts.push_back(part.string());
    const bool in_games_folder = parts.size() == 4 && same_name(parts[0], kGamesFolder[0]) &&
                                 same_name(parts[1], kGamesFolder[1]) &&
                                 same_name(parts[3], kPackageName);
    if (!in_games_folder)
        return std::nullopt;
    return "ms0:/" + std::string(kGamesFolder[0]) + "/" + std::string(kGamesFolder[1]) + "/" +
           parts[2] + "/" + std::string(kPackageName);
}

} // namespace zelvo
