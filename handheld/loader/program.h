// What `handheld run` and `handheld inspect` are given: a module file (an ELF, "\x7FELF"), or an
// EBOOT.PBP package ("\0PBP") as the device's launcher starts it, whose DATA.PSP is the module.
//
// The launcher starts a package with its own path on the Memory Stick as the argument block's
// first string. The virtual handheld gives the same path, `ms0:/PSP/GAME150/<folder>/EBOOT.PBP`:
//   - <folder> is the package's parent folder name when the package lies in the --ms0 folder at
//     PSP/GAME150/<folder>/EBOOT.PBP (names compared without regard to letter case, as on FAT;
//     <folder> is kept as it is spelt on the host), since that is where the launcher finds it;
//   - otherwise the package is not on the Memory Stick at all, and the machine gives the path it
//     has once installed (handheld/launch_options.h).
#pragma once

#include "handheld/loader/module_file.h"
#include "tools/pbp/package.h"

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace zelvo {

// A package that cannot be run: malformed container or PARAM.SFO, or a DATA.PSP that is not a
// valid module file. The message names the file and the fault.
class PackageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class ProgramKind { ModuleFile, Package };

struct Program {
    ProgramKind kind = ProgramKind::ModuleFile;
    std::filesystem::path file;          // as given on the command line
    std::optional<pbp::Package> package; // present for a package
    ModuleFile module;                   // the module file, or the package's DATA.PSP
};

// A size no package reaches (its module with the launcher's pictures, sounds and video): a larger
// file is refused before it is read.
inline constexpr std::uint64_t kPackageLimit = std::uint64_t{128} << 20;

// A package by its first four bytes; anything else is left to the module loader to judge.
ProgramKind program_kind(std::span<const std::uint8_t> head);

// What a file's first bytes (kFileHead of them, fewer when it is shorter) and its size say of it,
// before it is read whole, as `read_program` says it: a package whose header cannot be or that is
// larger than kPackageLimit (PackageError), a module file without the ELF magic number or larger
// than kModuleFileLimit (LoadError). `name` names it in the message. Its kind, when neither.
ProgramKind check_program_start(const std::filesystem::path &name,
                                std::span<const std::uint8_t> head, std::uint64_t size);

// Decodes a package's bytes; `name` is used in messages. Throws PackageError.
Program parse_package(std::span<const std::uint8_t> bytes, const std::filesystem::path &name);

// Decodes a module file's or a package's bytes, checked first as check_program_start() checks
// them; `name` is used in messages as read_program() uses the file's path. Throws LoadError or
// PackageError.
Program parse_program(std::span<const std::uint8_t> bytes, const std::filesystem::path &name);

// Reads a module file or a package, checked first by its start and size (check_program_start),
// and read once. Throws LoadError for a module file (and for a file that cannot be read),
// PackageError for a package.
Program read_program(const std::filesystem::path &file);

// The path the launcher gives a package stored at `package_file` when `ms0` is the Memory Stick;
// none when the package does not lie in the stick's games folder.
std::optional<std::string> launcher_path(const std::filesystem::path &package_file,
                                         const std::filesystem::path &ms0);

} // namespace zelvo
