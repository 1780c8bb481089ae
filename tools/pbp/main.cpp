// pbp: makes, lists and unpacks EBOOT.PBP packages.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/pbp/eboot.h"
#include "tools/pbp/icon.h"
#include "tools/pbp/package.h"
#include "tools/png/png_writer.h"

namespace {

namespace fs = std::filesystem;
using zelvo::pbp::Package;
using namespace zelvo; // write_png, wherever the PNG writer keeps it

constexpr std::string_view usage = R"(usage:
  pbp --create OUT.PBP MODULE.ELF   package the module (as DATA.PSP) with its PARAM.SFO and ICON0.PNG
  pbp --list FILE.PBP               show the parts and PARAM.SFO's keys and values
  pbp --extract FILE.PBP DIR        write each part that is present to DIR/<part name>
  pbp --icon OUT.PNG [SIZE]         write ICON0.PNG alone, or on a SIZE x SIZE square
  pbp --help, pbp --version         this text, the version
)";
constexpr std::string_view version = "pbp 1.0\n";

std::vector<std::uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (in.bad())
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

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
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    ~ScratchFile() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

std::vector<std::uint8_t> icon_png(const fs::path &next_to) {
    ScratchFile scratch(next_to.string() + ".icon0.png");
    write_png(scratch.path(), zelvo::pbp::icon_width, zelvo::pbp::icon_height,
              zelvo::pbp::draw_icon());
    return read_file(scratch.path());
}

void write_square_icon(const fs::path &out, std::string_view size_text) {
    int size = 0;
    const auto [end, error] =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (error != std::errc() || end != size_text.data() + size_text.size() || size < 1 ||
        size > 4096)
        throw std::runtime_error("the icon's size must be 1 to 4096 pixels, not " +
                                 std::string(size_text));
    write_png(out, size, size, zelvo::pbp::draw_square_icon(size));
}

void create(const fs::path &out, const fs::path &module_path) {
    const auto module = read_file(module_path);
    const auto package = zelvo::pbp::make_eboot(module, icon_png(out));
    // Written beside the target and renamed, so no half-written package is ever left behind.
    ScratchFile partial(out.string() + ".partial");
    write_file(partial.path(), package.serialize());
    fs::rename(partial.path(), out);
    std::cout << "wrote " << out.string() << " (" << package.size() << " bytes)\n";
}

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
    std::cout << "PARAM.SFO: " << package.param_sfo().entries().size() << " keys\n";
    for (const auto &entry : package.param_sfo().entries())
        std::cout << "  " << zelvo::pbp::to_text(entry) << '\n';
}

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

int run(std::span<char *const> args) {
    const std::string_view command = args.size() > 1 ? args[1] : "";
    if (command == "--create" && args.size() == 4)
        create(args[2], args[3]);
    else if (command == "--list" && args.size() == 3)
        list(args[2]);
    else if (command == "--extract" && args.size() == 4)
        extract(args[2], args[3]);
    else if (command == "--icon" && args.size() == 3)
        write_png(args[2], zelvo::pbp::icon_width, zelvo::pbp::icon_height,
                  zelvo::pbp::draw_icon());
    else if (command == "--icon" && args.size() == 4)
        write_square_icon(args[2], args[3]);
    else if ((command == "--help" || command == "-h") && args.size() == 2)
        std::cout << usage;
    else if (command == "--version" && args.size() == 2)
        std::cout << version;
    else {
        std::cerr << usage;
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(std::span<char *const>(argv, static_cast<std::size_t>(argc)));
    } catch (const std::exception &error) {
        std::cerr << "pbp: " << error.what() << '\n';
        return 1;
    }
}
