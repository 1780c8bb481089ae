// The module's imports as host C++ data, from the same list as the module file's import table
// (platform/imports.def): for the virtual handheld, which binds stubs by library and NID, and for
// tests that check the module file.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelvo {

struct ImportLibrary {
    std::string_view name;
    std::uint16_t attribute; // the import record's attribute word
};

struct ImportFunction {
    std::string_view library;
    std::string_view function; // also the stub's symbol in the module file
    std::uint32_t nid;
};

// In the order of the import records.
inline constexpr ImportLibrary import_libraries[] = {
#define IMPORT_LIBRARY(library, attribute) {#library, attribute},
#include "platform/imports.def"
};

// In the order of the records, and within a library in the order of its NID and stub tables.
inline constexpr ImportFunction import_functions[] = {
#define IMPORT(library, function, nid) {#library, #function, nid},
#include "platform/imports.def"
};

} // namespace zelvo
