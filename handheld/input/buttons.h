// The controller's buttons by name, as scripts write them and recordings are written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

struct ButtonName {
    std::string_view name;
    std::uint32_t mask; // one bit of the controller sample's button word
};

// In the order recordings list them.
inline constexpr std::array<ButtonName, 12> kButtonNames = {{
    {"select", 0x0001},
    {"start", 0x0008},
    {"up", 0x0010},
    {"right", 0x0020},
    {"down", 0x0040},
    {"left", 0x0080},
    {"l", 0x0100},
    {"r", 0x0200},
    {"triangle", 0x1000},
    {"circle", 0x2000},
    {"cross", 0x4000},
    {"square", 0x8000},
}};

// The mask of a button named as scripts name it.
std::optional<std::uint32_t> button_mask(std::string_view name);

// The named buttons in `mask`, space-separated, in kButtonNames order; bits no button has are
// left out.
std::string button_names(std::uint32_t mask);

} // namespace zelvo
