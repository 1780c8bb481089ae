/*
 * Looks up the watched folders in the host directory behind the stick, matching names
 * case-insensitively as FAT does, and turns the results into panel lines or short items; it also
 * creates a new stick folder filled with demo files. find_folder walks a slash-separated path one
 * component at a time through find_entry, which prefers an exact spelling and otherwise takes the
 * smallest case-insensitive match. Symbolic links are never taken as folders. survey_folders looks
 * up each folder's usual and hidden path and classes the pair into a FolderState, turning read
 * errors into Unreadable, and describe, panel_lines and panel_items only format those statuses.
 */
#include "handheld/frontends/folder_panel.h"

#include "handheld/memory_stick/unique_fd.h"
#include "tools/text/ascii.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zelvo {

namespace {

namespace fs = std::filesystem;

// The lengths are compared first so std::equal never reads past b. Only ASCII letters are lowered,
// so "psp" matches "PSP" but other bytes have to match exactly.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// A file that must not exist yet, written with the system's calls: the page's first visit makes
// the demo stick, and a first C++ stream would cost it the library's locales.
void write_new_file(const fs::path &path, std::string_view contents) {
    // O_EXCL makes open fail when the file already exists, so an existing file is never
    // overwritten.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    bool written = file.valid();
    while (written && !contents.empty()) {
        const ssize_t count = ::write(file.get(), contents.data(), contents.size());
        // An interrupted write is retried. A write of zero bytes counts as a failure, which ends
        // the loop instead of spinning.
        written = count > 0 || (count < 0 && errno == EINTR);
        if (count > 0)
            contents.remove_prefix(static_cast<std::size_t>(count));
    }
    // close is checked too, since data can still fail to reach the file there; errno then comes
    // from whichever of open, write or close failed.
    if (!written || ::close(file.release()) != 0)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
}

// A folder that cannot be looked at would show as missing: a stick that is not as it is.
[[noreturn]] void cannot_read(const fs::path &p, const std::error_code &error) {
    throw std::runtime_error("unreadable: " + error.message() + " (" + p.filename().string() + ")");
}

// symlink_status does not follow links, so a link to a directory reports as a symlink and does not
// count. A missing entry is simply false, and any other error throws.
bool is_real_directory(const fs::path &p) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(p, error).type();
    if (error && type != fs::file_type::not_found)
        cannot_read(p, error);
    return type == fs::file_type::directory;
}

// The stored name of the subdirectory `name` of `dir`, matched as FAT matches names.
std::optional<std::string> find_entry(const fs::path &dir, std::string_view name) {
    // The exact spelling is tried first, with a single status lookup, before the whole folder is
    // listed.
    if (is_real_directory(dir / std::string(name)))
        return std::string(name);
    std::vector<std::string> matches;
    std::error_code error;
    // increment(error) is used in place of ++, so a failed directory read sets error instead of
    // throwing, and the loop stops at the first such error.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string stored = it->path().filename().string();
        if (same_ignoring_case(stored, name) && is_real_directory(it->path()))
            matches.push_back(stored);
    }
    if (error)
        cannot_read(dir, error);
    if (matches.empty())
        return std::nullopt;
    // Directory order is the host's whim: pick the same one every time.
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace

// Empty components are skipped, so "/PSP//PHOTO/" finds the same folder as "PSP/PHOTO". An empty
// path yields "", which is the root itself.
std::optional<std::string> find_folder(const fs::path &root, std::string_view path) {
    if (!is_real_directory(root))
        return std::nullopt;
    fs::path dir = root;
    std::string stored;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (name.empty())
            continue;
        const std::optional<std::string> found = find_entry(dir, name);
        if (!found)
            return std::nullopt;
        dir /= *found;
        // The result uses the host's spellings: asking for "PSP/PHOTO" may give "psp/Photo".
        stored += (stored.empty() ? "" : "/") + *found;
    }
    return stored;
}

std::vector<FolderStatus> survey_folders(const fs::path &root) {
    std::vector<FolderStatus> statuses;
    for (const WatchedFolder &folder : kWatchedFolders) {
        FolderStatus s;
        s.folder = folder;
        std::optional<std::string> usual, hidden;
        // If either lookup throws, the folder is marked Unreadable with the message, and both
        // stored paths stay empty.
        try {
            usual = find_folder(root, folder.usual);
            hidden = find_folder(root, folder.hidden);
        } catch (const std::runtime_error &e) {
            s.state = FolderState::Unreadable;
            s.error = e.what();
            statuses.push_back(std::move(s));
            continue;
        }
        s.usual_stored = usual.value_or("");
        s.hidden_stored = hidden.value_or("");
        // A table of the four outcomes, indexed by (usual found, hidden found).
        constexpr FolderState kStates[2][2] = {{FolderState::Missing, FolderState::Hidden},
                                               {FolderState::Present, FolderState::Both}};
        // A bool indexes as 0 or 1: usual and hidden both found is [1][1], Both; only hidden found
        // is [0][1], Hidden.
        s.state = kStates[usual.has_value()][hidden.has_value()];
        statuses.push_back(std::move(s));
    }
    return statuses;
}

std::string describe(const FolderStatus &s) {
    switch (s.state) {
    case FolderState::Present:
        return "present";
    case FolderState::Hidden:
        return "hidden as " + s.hidden_stored;
    case FolderState::Missing:
        return "missing";
    case FolderState::Both:
        return "present, also as " + s.hidden_stored;
    case FolderState::Unreadable:
        return s.error;
    }
    // Reached only for a value outside the enum, since every named case returns.
    return "?";
}

std::vector<std::string> panel_lines(std::span<const FolderStatus> statuses) {
    std::vector<std::string> lines = {"Memory Stick (ms0:)", ""};
    const auto add = [&lines](std::string line) {
        // Lines are cut at kPanelWidth, 30 characters, so a long hidden path loses its tail.
        if (line.size() > static_cast<std::size_t>(kPanelWidth))
            line.resize(static_cast<std::size_t>(kPanelWidth));
        lines.push_back(std::move(line));
    };
    for (const FolderStatus &s : statuses) {
        add(std::string(s.folder.usual));
        // Both is split over two lines instead of describe's single "present, also as ..." line,
        // so the width cut falls only on the hidden path.
        if (s.state == FolderState::Both) {
            add("  present");
            add("  also as " + s.hidden_stored);
        } else {
            add("  " + describe(s));
        }
    }
    return lines;
}

std::vector<std::string> panel_items(std::span<const FolderStatus> statuses) {
    std::vector<std::string> items;
    for (const FolderStatus &s : statuses)
        items.push_back(std::string(s.folder.usual) + ": " + describe(s));
    return items;
}

void make_new_stick_folder(const fs::path &dir, std::string_view what) {
    std::error_code error;
    // Any entry at dir refuses, even a dangling symbolic link, because symlink_status reports the
    // link itself and not what it points to.
    if (fs::symlink_status(dir, error).type() != fs::file_type::not_found)
        throw std::runtime_error(dir.string() + " already exists: " + std::string(what) +
                                 " is made only in a new folder (give a name that does not exist "
                                 "yet)");
    // Only the last folder is made: a mistyped path must not build a tree anywhere.
    const fs::path parent = dir.parent_path().empty() ? fs::path(".") : dir.parent_path();
    if (!fs::is_directory(parent, error))
        throw std::runtime_error("cannot make " + dir.string() + ": there is no folder " +
                                 parent.string());
    // create_directory returns false without an error when the folder appeared after the check
    // above, and the message then says it exists.
    if (!fs::create_directory(dir, error))
        throw std::runtime_error("cannot make " + dir.string() + ": " +
                                 (error ? error.message() : "it exists"));
}

// The refusal comes before any file is written. Each file's subfolders below dir are then made
// with create_directories, such as PSP/PHOTO for photo.txt, which throws if it fails.
void make_demo_stick(const fs::path &dir) {
    make_new_stick_folder(dir, "the demo Memory Stick");
    for (const DemoFile &f : kDemoFiles) {
        const fs::path file = dir / f.path;
        fs::create_directories(file.parent_path());
        write_new_file(file, f.contents);
    }
}

} // namespace zelvo
