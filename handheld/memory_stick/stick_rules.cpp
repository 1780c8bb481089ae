// The entries laid out as a tree of folded names, each new one walked down from the root: every
// collision shows where two paths meet.
#include "handheld/memory_stick/stick_rules.h"

#include <map>
#include <string_view>
#include <vector>

namespace zelvo {

namespace {

std::string folded(std::string_view name) {
    std::string out(name);
    for (char &c : out)
        c = fat::fold(c);
    return out;
}

// Kept side by side, never nested, so that no deep tree is taken down by recursion (the page's
// WebAssembly has a small stack).
struct Node {
    std::string path; // as first given, from the root
    bool folder = true;
    bool given = false;                       // named by an entry, not only implied
    std::map<std::string, std::size_t> names; // folded name -> its node
};

std::string in_quotes(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

class StickTree {
  public:
    // Why `entry` cannot join the entries placed so far, or nothing (and then it has).
    std::optional<std::string> place(const StickEntry &entry) {
        std::string_view path = entry.path;
        if (entry.folder && path.ends_with('/'))
            path.remove_suffix(1);
        if (path.empty())
            return "an empty path";
        if (path.front() == '/')
            return std::string("an absolute path");
        if (path.size() > kMaxStickPathBytes)
            return "a path longer than the device's " + std::to_string(kMaxStickPathBytes) +
                   " bytes after \"ms0:/\" (" + std::to_string(path.size()) + ")";
        std::size_t at = 0; // the root
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = path.find('/', start);
            const std::string_view name = path.substr(start, slash - start);
            const bool last = slash == std::string_view::npos;
            if (name.empty())
                return std::string("an empty name (a '/' too many)");
            if (std::optional<std::string> why = name_fault(name))
                return (last && start == 0 ? "the name " : "the name " + in_quotes(name) + " ") +
                       *why;
            const std::string_view so_far = path.substr(0, last ? path.size() : slash);
            const auto [it, added] = nodes_[at].names.try_emplace(folded(name), nodes_.size());
            const std::size_t index = it->second;
            if (added) {
                if (nodes_.size() > kMaxStickEntries)
                    return "more than " + std::to_string(kMaxStickEntries) + " entries";
                nodes_.push_back({std::string(so_far), !last || entry.folder, false, {}});
            }
            Node &next = nodes_[index];
            if (!added) {
                if (next.path.substr(next.path.size() - name.size()) != name)
                    return in_quotes(so_far) + " and " + in_quotes(next.path) +
                           " differ only in letter case: the device holds one name for both";
                if (!next.folder && !last)
                    return in_quotes(next.path) + " is a file, and this entry is inside it";
                if (!next.folder)
                    return entry.folder ? "a folder, and " + in_quotes(next.path) + " is a file"
                                        : std::string("a second file of this name");
                if (last && !entry.folder)
                    return "a file, and " + in_quotes(next.path) + " is a folder" +
                           (next.given ? "" : " of entries beneath it");
            }
            if (last) {
                next.given = true;
                break;
            }
            at = index;
            start = slash + 1;
        }
        if (!entry.folder) {
            if (entry.size > kMaxStickBytes - bytes_)
                return "more than " + std::to_string(kMaxStickBytes >> 20) + " MB of files in all";
            bytes_ += entry.size;
        }
        return std::nullopt;
    }

  private:
    // Why the device cannot hold `name` as it stands.
    static std::optional<std::string> name_fault(std::string_view name) {
        if (name == "." || name == "..")
            return std::string("leads nowhere on the stick");
        std::string_view stored;
        std::string why;
        if (fat::stored_name(name, stored, &why) != 0)
            return why;
        if (stored != name)
            return "ends in a dot or a space, which the device drops (it would be " +
                   in_quotes(stored) + ")";
        return std::nullopt;
    }

    std::vector<Node> nodes_{1}; // the root first
    std::uint64_t bytes_ = 0;
};

} // namespace

std::optional<StickRefusal> check_stick(std::span<const StickEntry> entries) {
    StickTree tree;
    for (const StickEntry &entry : entries)
        if (std::optional<std::string> why = tree.place(entry))
            return StickRefusal{entry.path, std::move(*why)};
    return std::nullopt;
}

} // namespace zelvo
