// ASCII case, whatever the host's locale says.
#pragma once

namespace zelvo {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace zelvo
