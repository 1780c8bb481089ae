/*
 * Builds the PARAM.SFO table and the EBOOT.PBP package from a module and an icon. check_title vets
 * the TITLE value before param_sfo puts it in the table. make_eboot checks the module's ELF magic
 * and fills the icon and module parts. The Package constructor then adds the serialized PARAM.SFO,
 * and align pads the parts before DATA.PSP so that DATA.PSP starts on a 64-byte boundary.
 */
#include "tools/pbp/eboot.h"

#include <algorithm>
#include <array>
#include <string>

#include "tools/pbp/bytes.h"
#include "tools/text/printable.h"

namespace zelvo::pbp {

void check_title(std::string_view title) {
    if (title.empty())
        throw FormatError("the title is empty: the launcher would list the package without a name");
    if (!is_printable(title))
        throw FormatError("the title " + printable_quoted(title) +
                          " holds a control character or bytes that are not UTF-8");
    // The field keeps one byte for the terminating zero, so a 127-byte title fits and a 128-byte
    // one is refused.
    if (title.size() >= title_field_size)
        throw FormatError("the title is " + std::to_string(title.size()) +
                          " bytes long: its field holds at most " +
                          std::to_string(title_field_size - 1));
}

ParamSfo param_sfo(std::string_view title) {
    check_title(title);
    return ParamSfo({
        {"BOOTABLE", 1u, 4},
        {"CATEGORY", "MG", 4},
        {"DISC_ID", std::string(disc_id), 16},
        {"DISC_VERSION", std::string(disc_version), 8},
        {"PARENTAL_LEVEL", 1u, 4},
        {"PSP_SYSTEM_VER", "1.00", 8},
        {"REGION", 32768u, 4},
        {"TITLE", std::string(title), static_cast<std::uint32_t>(title_field_size)},
    });
}

Package make_eboot(std::span<const std::uint8_t> module, std::span<const std::uint8_t> icon0_png,
                   std::string_view title) {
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
    // The constructor stores param_sfo's serialized table as the PARAM.SFO part. align must run
    // after that, because the padding it adds depends on the sizes of every part before DATA.PSP.
    Package package(param_sfo(title), std::move(parts));
    package.align(Part::DataPsp, data_psp_alignment);
    return package;
}

} // namespace zelvo::pbp
