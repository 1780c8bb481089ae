// The folder panel: where each of the five folders the menu moves stands on the Memory Stick
// folder right now, looked up as the device looks names up (without regard to ASCII letter case).
// The module itself never learns this; the panel is the virtual handheld's own view of ms0:.
//
// Also the demo Memory Stick: the five folders, each with a small file, for a first run.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

struct WatchedFolder {
    std::string_view usual;  // path from the device root, as the menu spells it
    std::string_view hidden; // where the menu hides it
};

// In the order of the menu's options.
inline constexpr std::array<WatchedFolder, 5> kWatchedFolders = {{
    {"PSP/PHOTO", "PSP/Secreto"},
    {"ISO", "Carpeta Oculta"},
    {"MUSIC", "DATOS OCULTOS"},
    {"PSP/GAME150", "PSP/Hombrew Oculto"},
    {"VIDEO", "VD"},
}};

enum class FolderState {
    Present,    // under its usual name
    Hidden,     // under its hidden name only
    Missing,    // under neither
    Both,       // under both names: a hide or show would find its target taken
    Unreadable, // a folder on the way could not be read (error says why)
};

struct FolderStatus {
    WatchedFolder folder;
    FolderState state = FolderState::Missing;
    std::string usual_stored;  // the usual path as stored on the host, when present
    std::string hidden_stored; // the hidden path as stored on the host, when present
    std::string error;         // why it could not be looked up, when Unreadable
};

// The stored path of the directory at `path` (components separated by '/') beneath `root`, each
// component matched without regard to ASCII case, an exact spelling winning. Symbolic links and
// non-directories are not folders, as on the device. Throws std::runtime_error with the reason
// when a folder on the way cannot be read.
std::optional<std::string> find_folder(const std::filesystem::path &root, std::string_view path);

// Where each watched folder stands beneath `root`, in the order of kWatchedFolders. `root` is the
// Memory Stick's own (MemoryStick::root()), so that a folder reached through a link is the one the
// module sees.
std::vector<FolderStatus> survey_folders(const std::filesystem::path &root);

// One folder's state in words: "present", "hidden as PSP/Secreto", "missing", "unreadable: Too
// many open files (PSP)"...
std::string describe(const FolderStatus &status);

// The panel beside the screen: a title, then each folder's usual path and, indented below it,
// its state. Lines are at most kPanelWidth characters.
inline constexpr int kPanelWidth = 30;
std::vector<std::string> panel_lines(std::span<const FolderStatus> statuses);

// The same in short items ("PSP/PHOTO: present"), for a reduced view that packs them on lines.
std::vector<std::string> panel_items(std::span<const FolderStatus> statuses);

// Files of the demo Memory Stick: a small text file in each of the five folders.
struct DemoFile {
    std::string_view path;
    std::string_view contents;
};
inline constexpr std::array<DemoFile, 5> kDemoFiles = {{
    {"PSP/PHOTO/photo.txt", "A photo of the demo Memory Stick.\n"},
    {"PSP/GAME150/game.txt", "A homebrew game of the demo Memory Stick.\n"},
    {"ISO/disc.txt", "A disc image of the demo Memory Stick.\n"},
    {"MUSIC/song.txt", "A song of the demo Memory Stick.\n"},
    {"VIDEO/clip.txt", "A video of the demo Memory Stick.\n"},
}};

// Creates the folder `dir` for a Memory Stick (`what` names it in messages), refusing as
// make_demo_stick does.
void make_new_stick_folder(const std::filesystem::path &dir, std::string_view what);

// Creates `dir` with the demo content. Refuses (throws std::runtime_error, touching nothing) when
// `dir` already exists, so a Memory Stick in use is never overwritten, and when its parent folder
// does not, so a mistyped path builds no tree of folders.
void make_demo_stick(const std::filesystem::path &dir);

} // namespace zelvo
