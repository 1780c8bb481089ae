// The types a service function takes from the guest's argument registers. The service table
// marshals each register by the parameter's type and shows it in the trace by that type too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo {

// A guest address, shown in hex (or NULL).
struct GuestPtr {
    std::uint32_t address = 0;
    bool null() const { return address == 0; }
};

// A guest address of a zero-terminated string, read when the call is made.
struct GuestString {
    std::uint32_t address = 0;
    std::optional<std::string> text; // nullopt: null or unreadable
};

} // namespace zelvo
