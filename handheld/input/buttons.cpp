/*
 * Translates between button names and the bits of a sample's button word, each by a linear walk of
 * kButtonNames.
 */
#include "handheld/input/buttons.h"

namespace zelvo {

std::optional<std::uint32_t> button_mask(std::string_view name) {
    for (const ButtonName &b : kButtonNames)
        if (b.name == name)
            return b.mask;
    return std::nullopt;
}

std::string button_names(std::uint32_t mask) {
    std::string names;
    for (const ButtonName &b : kButtonNames)
        if (mask & b.mask) {
            if (!names.empty())
                names += ' ';
            names += b.name;
        }
    return names;
}

} // namespace zelvo
