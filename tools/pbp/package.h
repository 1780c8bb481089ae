// EBOOT.PBP: the package the handheld's launcher lists and starts.
//
// A 40-byte header (00 'P' 'B' 'P', version 0x00010000, then eight little-endian 32-bit offsets,
// one per part in the order of `Part`), then the parts back to back: each starts at its offset and
// ends where the next one begins, the last at the end of the file; an absent part has the offset
// of the next one. A part may end in zero padding that aligns the next one; readers take it as
// part of the part before (a PNG reader stops at IEND).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "tools/pbp/format_error.h"
#include "tools/pbp/sfo.h"

namespace zelvo::pbp {

enum class Part : std::size_t { ParamSfo, Icon0, Icon1, Pic0, Pic1, Snd0, DataPsp, DataPsar };

inline constexpr std::size_t part_count = 8;
inline constexpr std::array<std::string_view, part_count> part_names = {
    "PARAM.SFO", "ICON0.PNG", "ICON1.PMF", "PIC0.PNG",
    "PIC1.PNG",  "SND0.AT3",  "DATA.PSP",  "DATA.PSAR"};
inline constexpr std::size_t pbp_header_size = 40;
inline constexpr std::uint32_t pbp_version = 0x00010000;

constexpr std::string_view part_name(Part part) {
    return part_names[static_cast<std::size_t>(part)];
}

// A package with a valid PARAM.SFO and a non-empty DATA.PSP (the module the launcher starts).
class Package {
  public:
    using Parts = std::array<std::vector<std::uint8_t>, part_count>;

    // Assembles a package; `parts[ParamSfo]` is ignored and replaced by `sfo`'s bytes.
    // Throws FormatError if DATA.PSP is empty.
    Package(ParamSfo sfo, Parts parts);

    // Reads a package from its bytes; throws FormatError naming what is wrong (bad magic or
    // version, offsets out of order or past the end, a malformed PARAM.SFO, no module).
    static Package parse(std::span<const std::uint8_t> bytes);
    // What a package's first bytes (its header, when it has one) say of a package of `size`
    // bytes, before it is read whole: throws FormatError as parse() does for its header. The
    // parts' offsets, checked.
    static std::array<std::uint32_t, part_count> check_header(std::span<const std::uint8_t> head,
                                                              std::uint64_t size);

    // Reads a package file; errors name the file.
    static Package load(const std::filesystem::path &path);

    std::vector<std::uint8_t> serialize() const;

    // Pads the last part present before `part` with zero bytes so that `part` starts at a
    // multiple of `alignment` in the serialised package. Throws std::invalid_argument for
    // PARAM.SFO, whose offset is fixed, or an alignment of 0.
    void align(Part part, std::size_t alignment);

    const ParamSfo &param_sfo() const { return sfo_; }
    std::span<const std::uint8_t> part(Part part) const {
        return parts_[static_cast<std::size_t>(part)];
    }
    std::span<const std::uint8_t> data_psp() const { return part(Part::DataPsp); }

    // Where each part starts in the package's bytes, and the package's size.
    std::array<std::uint32_t, part_count> offsets() const;
    std::uint64_t size() const;

  private:
    // The parts as read, PARAM.SFO included, checked only for a module.
    struct AsStored {};
    Package(AsStored, ParamSfo sfo, Parts parts);
    void require_module() const;

    ParamSfo sfo_;
    Parts parts_;
};

} // namespace zelvo::pbp
