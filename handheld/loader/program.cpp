/*
 * Tells a package from a module file by its first four bytes and loads either one as a Program.
 * check_program_start judges a file by its head and size before it is read whole. read_program
 * calls it through read_file_bytes, and parse_program calls it again on the whole bytes, so a file
 * whose size was unknown is still checked by its real length. A package is parsed, then its
 * DATA.PSP is parsed as a module file, with each fault rephrased to name the file. launcher_path
 * maps a package under the ms0 folder to the path a launcher gives it.
 */
#include "handheld/loader/program.h"

#include <algorithm>
#include <array>
#include <cctype>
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
    // The two-range std::equal also compares lengths; the chars go through unsigned char so
    // toupper gets a valid value.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::toupper(x) == std::toupper(y);
    });
}

// An absolute path with symbolic links followed, so that a package reached through a link (or
// through "..") is still found inside the Memory Stick folder.
std::optional<fs::path> resolved(const fs::path &path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error)
        return std::nullopt;
    // weakly_canonical accepts a path whose last parts do not exist, resolving as much as exists.
    fs::path canonical = fs::weakly_canonical(absolute, error);
    if (error)
        return std::nullopt;
    return canonical;
}

} // namespace

// Anything without the package magic counts as a module file, even a head under 4 bytes;
// check_module_start then refuses it when it lacks the ELF magic.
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
    // Two separate steps, so the message tells a broken package apart from a package whose
    // DATA.PSP is not a valid module.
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

ProgramKind check_program_start(const fs::path &name, std::span<const std::uint8_t> head,
                                std::uint64_t size) {
    if (program_kind(head) == ProgramKind::ModuleFile) {
        check_module_start(name, head, size);
        return ProgramKind::ModuleFile;
    }
    // The size is refused before the header is looked at, so a huge file is never handed to the
    // header check.
    if (size > kPackageLimit)
        throw PackageError("bad package " + name.string() + ": " +
                           more_than_any(size, "package", kPackageLimit));
    try {
        pbp::Package::check_header(head, size);
    } catch (const pbp::FormatError &e) {
        throw PackageError("bad package " + name.string() + ": " + e.what());
    }
    return ProgramKind::Package;
}

Program parse_program(std::span<const std::uint8_t> bytes, const fs::path &name) {
    if (check_program_start(name, bytes, bytes.size()) == ProgramKind::Package)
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
    // With no size known, only a module file's magic can be checked now; a package's header and
    // any size are checked by parse_program once the bytes are counted.
    const auto check = [&](std::span<const std::uint8_t> head, std::optional<std::uint64_t> size) {
        if (size)
            check_program_start(file, head, *size);
        else if (program_kind(head) == ProgramKind::ModuleFile)
            check_module_start(file, head, 0); // a device or a pipe: its size once it is read
    };
    // The read limit is kPackageLimit for either kind; a module file over kModuleFileLimit is
    // refused by check_program_start, from its stated size or from its counted bytes.
    return parse_program(read_file_bytes(file, "the module file ", kPackageLimit, check), file);
}

std::optional<std::string> launcher_path(const fs::path &package_file, const fs::path &ms0) {
    const std::optional<fs::path> file = resolved(package_file);
    const std::optional<fs::path> root = resolved(ms0);
    if (!file || !root)
        return std::nullopt;

    // E.g. root /home/u/ms0 and file /home/u/ms0/psp/game150/Hello/eboot.pbp give parts psp,
    // game150, Hello, eboot.pbp; these match regardless of case, giving
    // ms0:/PSP/GAME150/Hello/EBOOT.PBP with the game folder's own case kept. A file outside the
    // root gives ".." parts and fails the match.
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
