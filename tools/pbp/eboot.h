// What our EBOOT.PBP holds: the launcher's keys, the icon and the module; Zelvorandikast's title
// unless another is given.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tools/pbp/package.h"

namespace zelvo::pbp {

inline constexpr std::string_view default_title = "Zelvorandikast";
// TITLE's field: the title and its terminating zero.
inline constexpr std::size_t title_field_size = 128;
// The code the launcher's DISC_ID carries for a package of this tool, in the form of the device's
// product codes (four letters, five digits), and its DISC_VERSION.
inline constexpr std::string_view disc_id = "ZELV00001";
inline constexpr std::string_view disc_version = "1.00";

// Throws FormatError unless `title` can be the launcher's TITLE: not empty, well-formed UTF-8
// without control characters, within its field.
void check_title(std::string_view title);

// BOOTABLE, CATEGORY "MG", DISC_ID, DISC_VERSION, PARENTAL_LEVEL, PSP_SYSTEM_VER "1.00", REGION
// and TITLE (checked by check_title).
ParamSfo param_sfo(std::string_view title = default_title);

// Where DATA.PSP starts in our packages: a multiple of 64 bytes, as strict as any alignment the
// module's segment may have in its file, so that a loader can use the module where it lies.
inline constexpr std::size_t data_psp_alignment = 64;

// The package of `module` (an ELF module file, stored as DATA.PSP) with `icon0_png` as
// ICON0.PNG, zero padding after it up to DATA.PSP's alignment, and PARAM.SFO naming `title`; the
// other parts are empty. Throws FormatError if `module` is not an ELF file or `title` cannot be
// one.
Package make_eboot(std::span<const std::uint8_t> module, std::span<const std::uint8_t> icon0_png,
                   std::string_view title = default_title);

} // namespace zelvo::pbp
