// pbp: makes, lists and unpacks EBOOT.PBP packages.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/pbp/eboot.h"
#include "tools/pbp/icon.h"
#include "tools/pbp/package.h"
#include "tools/png/png_reader.h"
#include "tools/png/png_writer.h"

namespace {

namespace fs = std::filesystem;
using zelvo::pbp::Package;
using namespace zelvo; // write_png, wherever the PNG writer keeps it

// Reads the whole file into memory through stream iterators, so an empty file gives an empty
// vector. Only a stream error (bad) counts as a read failure; reaching the end does not.
std::vector<std::uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (in.bad())
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// Creates or truncates `path`. Checking after close() also catches failures while flushing
// buffered bytes, which a check before close would miss; a failed open makes the later steps fail,
// so the one check covers it too.
void write_file(const fs::path &path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that is removed when it goes out of scope, whatever happened in between.
class ScratchFile {
  public:
    explicit ScratchFile(fs::path path) : path_(std::move(path)) {}
    // Copying is refused so that two objects never remove the same path.
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    // The error_code overload keeps the destructor from throwing during exception unwinding.
    // Removing a file that was already renamed away just fails quietly.
    ~ScratchFile() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

// The title a person gave, checked before anything is read or written; none for the default.
std::optional<std::string> given_title(const CLI::Option &option, const std::string &title) {
    // count() tells whether --title was given at all, so an explicit empty title is still checked
    // and refused rather than taken as the default.
    if (option.count() == 0)
        return std::nullopt;
    // The FormatError is rethrown with the option's name, so main's handler says which argument
    // was wrong.
    try {
        zelvo::pbp::check_title(title);
    } catch (const zelvo::pbp::FormatError &e) {
        throw std::runtime_error(std::string("--title: ") + e.what());
    }
    return title;
}

// The drawn icon: the title given in a title block, else this project's.
std::vector<std::uint8_t> drawn_icon(const std::optional<std::string> &title) {
    return title ? zelvo::pbp::draw_icon(*title) : zelvo::pbp::draw_icon();
}

// Turns the drawn icon into PNG bytes by writing a scratch file beside the output and reading it
// back. For game/EBOOT.PBP that file is game/EBOOT.PBP.icon0.png, and it is removed whether this
// returns or throws.
std::vector<std::uint8_t> icon_png(const fs::path &next_to,
                                   const std::optional<std::string> &title) {
    ScratchFile scratch(next_to.string() + ".icon0.png");
    write_png(scratch.path(), zelvo::pbp::icon_width, zelvo::pbp::icon_height, drawn_icon(title));
    return read_file(scratch.path());
}

// A PNG of its own for the launcher, checked as the launcher would take it: whole, and of the
// icon's size.
std::vector<std::uint8_t> own_icon(const fs::path &path) {
    // The bytes are returned as read, not re-encoded; decoding only proves they form a whole PNG
    // and yields its size.
    std::vector<std::uint8_t> png = read_file(path);
    PngImage image;
    try {
        image = decode_png(png);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error("--icon0: " + path.string() + " is " + e.what());
    }
    if (image.width != zelvo::pbp::icon_width || image.height != zelvo::pbp::icon_height)
        throw std::runtime_error("--icon0: " + path.string() + " is " +
                                 std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + " pixels: the launcher's icon is " +
                                 std::to_string(zelvo::pbp::icon_width) + " x " +
                                 std::to_string(zelvo::pbp::icon_height));
    return png;
}

void create(const fs::path &out, const fs::path &module_path,
            const std::optional<std::string> &title, const std::optional<fs::path> &icon0) {
    // The icon is made or checked before the module is read, so a bad --icon0 fails first.
    // make_eboot then checks the module's magic and the title.
    const auto icon = icon0 ? own_icon(*icon0) : icon_png(out, title);
    const auto module = read_file(module_path);
    const auto package =
        zelvo::pbp::make_eboot(module, icon, title ? *title : zelvo::pbp::default_title);
    // Written beside the target and renamed, so no half-written package is ever left behind.
    ScratchFile partial(out.string() + ".partial");
    write_file(partial.path(), package.serialize());
    // Replaces any existing `out`. If an earlier step throws, `partial`'s destructor deletes the
    // incomplete file; after a successful rename its removal finds nothing.
    fs::rename(partial.path(), out);
    std::cout << "wrote " << out.string() << " (" << package.size() << " bytes)\n";
}

// Prints offsets derived from the part sizes. For a loaded package these equal the header's, since
// parse cut each part between consecutive header offsets.
void list(const fs::path &file) {
    const auto package = Package::load(file);
    const auto offsets = package.offsets();
    std::cout << file.string() << ": PBP version 1.0, " << package.size() << " bytes\n";
    std::cout << "  part        offset      size\n";
    for (std::size_t i = 0; i < zelvo::pbp::part_count; ++i) {
        const auto part = static_cast<zelvo::pbp::Part>(i);
        char line[96];
        std::snprintf(line, sizeof line, "  %-10s  0x%08X  %zu%s\n",
                      std::string(zelvo::pbp::part_name(part)).c_str(), offsets[i],
                      package.part(part).size(), package.part(part).empty() ? " (absent)" : "");
        std::cout << line;
    }
    // A damaged icon becomes one line of the listing instead of an error, so the PARAM.SFO keys
    // still print.
    const auto icon = package.part(zelvo::pbp::Part::Icon0);
    if (!icon.empty()) {
        std::cout << "ICON0.PNG: ";
        try {
            const PngImage image = decode_png(icon);
            std::cout << image.width << " x " << image.height << " pixels\n";
        } catch (const std::runtime_error &e) {
            std::cout << e.what() << '\n';
        }
    }
    std::cout << "PARAM.SFO: " << package.param_sfo().entries().size() << " keys\n";
    for (const auto &entry : package.param_sfo().entries())
        std::cout << "  " << zelvo::pbp::to_text(entry) << '\n';
}

// create_directories also succeeds when DIR already exists. Files already there with a part's name
// are overwritten, and empty parts write no file.
void extract(const fs::path &file, const fs::path &dir) {
    const auto package = Package::load(file);
    fs::create_directories(dir);
    for (std::size_t i = 0; i < zelvo::pbp::part_count; ++i) {
        const auto part = static_cast<zelvo::pbp::Part>(i);
        if (package.part(part).empty())
            continue;
        const auto path = dir / zelvo::pbp::part_name(part);
        write_file(path, package.part(part));
        std::cout << "wrote " << path.string() << " (" << package.part(part).size() << " bytes)\n";
    }
}

} // namespace

// Exit codes are 0 on success, 1 when an action throws and 2 for usage errors, or the status
// parse_command_line returns when it ends the run itself.
int main(int argc, char **argv) {
    CLI::App app{"Makes, lists and unpacks EBOOT.PBP packages.", "pbp"};
    app.set_version_flag("--version", "pbp 1.0");
    std::vector<std::string> create_args, extract_args;
    std::string listed, icon, icon0, title;
    auto *create_option =
        app.add_option("--create", create_args,
                       "package the module (as DATA.PSP) with its PARAM.SFO and ICON0.PNG")
            ->type_name("OUT.PBP MODULE.ELF")
            ->expected(2);
    // --title feeds both PARAM.SFO's TITLE and the drawn icon. With --icon0 it still names the
    // package, but the given PNG is stored as it is.
    auto *title_option = app.add_option("--title", title,
                                        "with --create: the name the launcher lists (default: " +
                                            std::string(zelvo::pbp::default_title) +
                                            "); with --create or --icon: the text the icon shows")
                             ->type_name("TEXT");
    // needs() makes the parser refuse --icon0 without --create before any action runs.
    auto *icon0_option =
        app.add_option("--icon0", icon0,
                       "with --create: ICON0.PNG from FILE, a PNG of 144 x 80 (default: the "
                       "icon --icon draws)")
            ->type_name("FILE.png")
            ->needs(create_option);
    auto *list_option =
        app.add_option("--list", listed, "show the parts and PARAM.SFO's keys and values")
            ->type_name("FILE.PBP");
    auto *extract_option = app.add_option("--extract", extract_args,
                                          "write each part that is present to DIR/<part name>")
                               ->type_name("FILE.PBP DIR")
                               ->expected(2);
    auto *icon_option =
        app.add_option("--icon", icon, "write ICON0.PNG alone")->type_name("OUT.PNG");
    int icon_size = 0;
    // Range(1, 4096) keeps icon_size nonzero whenever --size is given, which the dispatch below
    // relies on to tell the square icon from the launcher's icon.
    auto *size_option =
        app.add_option("--size", icon_size, "with --icon: the icon on a SIZE x SIZE black square")
            ->type_name("SIZE")
            ->check(CLI::Range(1, 4096))
            ->needs(icon_option);
    bool maskable = false;
    app.add_flag("--maskable", maskable,
                 "with --size: within the safe zone of an icon a launcher may cut to a circle")
        ->needs(size_option);
    // Every action excludes every other, so at most one of them can appear.
    const std::vector<CLI::Option *> actions = {create_option, list_option, extract_option,
                                                icon_option};
    for (CLI::Option *a : actions)
        for (CLI::Option *b : actions)
            if (a != b)
                a->excludes(b);
    // The square icons are the page's, drawn from this project's name.
    title_option->excludes(list_option)->excludes(extract_option)->excludes(size_option);
    // Allows one to three options in all, e.g. --create with --title and --icon0.
    app.require_option(1, 3); // one action, and its own options
    // With no arguments at all the help text is printed, with the usage-error code 2.
    if (argc < 2) {
        std::cerr << app.help();
        return 2;
    }
    if (const std::optional<int> status = zelvo::parse_command_line(app, argc, argv))
        return *status;
    // require_option counts any option, so a lone --title passes parsing; this check catches a run
    // with no action.
    if (std::none_of(actions.begin(), actions.end(),
                     [](CLI::Option *a) { return a->count() != 0; })) {
        zelvo::say_usage_error(app, "nothing to do: give --create, --list, --extract or --icon");
        return 2;
    }
    try {
        // The title is checked first, so a bad --title is reported before any file is read or
        // written.
        const std::optional<std::string> given = given_title(*title_option, title);
        // By the option given, whatever its value (`--list ''` is a listing of nothing).
        if (create_option->count() != 0)
            create(create_args[0], create_args[1], given,
                   icon0_option->count() != 0 ? std::optional<fs::path>(icon0) : std::nullopt);
        else if (list_option->count() != 0)
            list(listed);
        else if (extract_option->count() != 0)
            extract(extract_args[0], extract_args[1]);
        else if (icon_size != 0)
            write_png(icon, icon_size, icon_size,
                      zelvo::pbp::draw_square_icon(icon_size, maskable));
        else
            write_png(icon, zelvo::pbp::icon_width, zelvo::pbp::icon_height, drawn_icon(given));
        return 0;
    } catch (const std::exception &error) {
        // Every failure, from file errors to FormatError, ends here as one line on stderr.
        std::cerr << "pbp: " << error.what() << '\n';
        return 1;
    }
}
