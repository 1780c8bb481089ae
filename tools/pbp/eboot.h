// What our EBOOT.PBP holds: the launcher's keys for Zelvorandikast, its icon and the module.
#pragma once

#include <cstdint>
#include <span>

#include "tools/pbp/package.h"

namespace zelvo::pbp {

// BOOTABLE, CATEGORY "MG", PARENTAL_LEVEL, PSP_SYSTEM_VER "1.00", REGION and TITLE.
ParamSfo zelvorandikast_param_sfo();

// Where DATA.PSP starts in our packages: a multiple of 64 bytes, as strict as any alignment the
// module's segment may have in its file, so that a loader can use the module where it lies.
inline constexpr std::size_t data_psp_alignment = 64;

// The package of `module` (an ELF module file, stored as DATA.PSP) with `icon0_png` as
// ICON0.PNG, zero padding after it up to DATA.PSP's alignment; the other parts are empty.
// Throws FormatError if `module` is not an ELF file.
Package make_eboot(std::span<const std::uint8_t> module, std::span<const std::uint8_t> icon0_png);

} // namespace zelvo::pbp
