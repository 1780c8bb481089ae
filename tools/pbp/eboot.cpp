#include "tools/pbp/eboot.h"

#include <algorithm>
#include <array>

#include "tools/pbp/bytes.h"

namespace zelvo::pbp {

ParamSfo zelvorandikast_param_sfo() {
    return ParamSfo({
        {"BOOTABLE", 1u, 4},
        {"CATEGORY", "MG", 4},
        {"PARENTAL_LEVEL", 1u, 4},
        {"PSP_SYSTEM_VER", "1.00", 8},
        {"REGION", 32768u, 4},
        {"TITLE", "Zelvorandikast", 128},
    });
}

Package make_eboot(std::span<const std::uint8_t> module, std::span<const std::uint8_t> icon0_png) {
    // Catches a wrong file handed to the packager before a device refuses it.
    constexpr std::array<std::uint8_t, 4> elf_magic = {0x7F, 'E', 'L', 'F'};
    if (module.size() < elf_magic.size() ||
        !std::equal(elf_magic.begin(), elf_magic.end(), module.begin()))
        throw FormatError("the module is not an ELF file (it starts with " +
                          bytes::hex_bytes(module.first(std::min<std::size_t>(4, module.size()))) +
                          ")");
    Package::Parts parts;
    parts[static_cast<std::size_t>(Part::Icon0)].assign(icon0_png.begin(), icon0_png.end());
    parts[static_cast<std::size_t>(Part::DataPsp)].assign(module.begin(), module.end());
    Package package(zelvorandikast_param_sfo(), std::move(parts));
    package.align(Part::DataPsp, data_psp_alignment);
    return package;
}

} // namespace zelvo::pbp
