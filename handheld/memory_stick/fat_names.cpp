/*
 * Applies the device's FAT naming rules to single names and to whole paths. parse_device_path
 * checks a whole path, then splits it at '/' and passes each component except ".." through
 * stored_name, which refuses forbidden characters and trims trailing dots and spaces. same_folded
 * is the ASCII case-blind comparison behind both the device-name check and lookup. lookup resolves
 * one component against a directory listing, preferring an exact spelling to a case-folded one.
 */
#include "handheld/memory_stick/fat_names.h"

#include <utility>

namespace zelvo::fat {

namespace {

// What FAT's long names cannot hold, besides the separator '/' and control characters.
constexpr std::string_view kForbidden = "\\:*?\"<>|";

} // namespace

bool same_folded(std::string_view a, std::string_view b) {
    // Folding never changes a length, so differing sizes settle it; bytes outside a to z compare
    // exactly.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

std::int32_t stored_name(std::string_view part, std::string_view &out, std::string *why) {
    const auto refuse = [why](std::int32_t error, std::string reason) {
        if (why)
            *why = std::move(reason);
        return error;
    };
    for (const char c : part) {
        if (static_cast<unsigned char>(c) < 0x20)
            return refuse(ms_error::kInvalid, "holds a control character");
        if (kForbidden.find(c) != std::string_view::npos)
            return refuse(ms_error::kInvalid, std::string("holds the character '") + c + "'");
    }
    // Characters are checked before trimming, so "a:." is refused for ':'. For "VD. " last is 1
    // and "VD" is stored.
    const std::size_t last = part.find_last_not_of(". ");
    if (last == std::string_view::npos)
        return refuse(ms_error::kInvalid, "is only dots and spaces");
    out = part.substr(0, last + 1);
    // The length limit applies after trimming; `out` is already set when this refuses.
    if (out.size() > kMaxNameBytes)
        return refuse(ms_error::kNameTooLong, "is longer than " + std::to_string(kMaxNameBytes) +
                                                  " bytes (" + std::to_string(out.size()) + ")");
    return 0;
}

std::int32_t parse_device_path(std::string_view path, DevicePath &out) {
    if (path.empty())
        return ms_error::kNotFound;
    if (path.find('\0') != std::string_view::npos)
        return ms_error::kInvalid;
    if (path.size() > kMaxPathBytes)
        return ms_error::kNameTooLong;
    // The errors above leave `out` untouched. The stored parts are views into `path`, which must
    // outlive them.
    out = {};
    std::string_view rest = path;
    if (auto colon = path.find(':'); colon != std::string_view::npos) {
        if (!same_folded(path.substr(0, colon), "ms0"))
            return ms_error::kNoDevice;
        rest = path.substr(colon + 1);
        out.from_root = true; // "ms0:A" names A at the root, as "ms0:/A" does
    } else {
        out.from_root = path.front() == '/';
    }
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Leading, doubled and trailing slashes make empty parts: "/A//B/" gives just A and B.
        if (part.empty() || part == ".")
            continue;
        if (part != "..")
            if (std::int32_t error = stored_name(part, part); error != 0)
                return error;
        out.parts.push_back(part);
    }
    return 0;
}

std::int32_t lookup(const std::vector<Entry> &entries, std::string_view name, const Entry *&found) {
    found = nullptr;
    int folded_matches = 0;
    for (const Entry &entry : entries) {
        if (entry.kind == EntryKind::Hidden)
            continue;
        // An exact spelling returns at once, even after case-folded matches were counted.
        if (entry.name == name) {
            found = &entry;
            return 0;
        }
        if (same_folded(entry.name, name)) {
            ++folded_matches;
            found = &entry;
        }
    }
    // With entries "Save" and "SAVE" and name "save" there are two folded matches, so the result
    // is kIo.
    if (folded_matches == 1)
        return 0;
    found = nullptr;
    return folded_matches == 0 ? ms_error::kNotFound : ms_error::kIo;
}

} // namespace zelvo::fat
