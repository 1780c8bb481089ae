// Small helpers the host tests share: a scratch folder of their own, whole files, shell words.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelvo::test {

// A fresh, uniquely named folder under the system's temporary folder, removed with everything in
// it when the object goes.
class TempDir {
  public:
    explicit TempDir(std::string_view label = "zelvo") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(label) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder like " + pattern);
        path_ = pattern;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A Memory Stick folder's tree as the script command `ms0` prints it: "ms0:", then each file and
// folder (folders ending in '/') on a line of its own, indented, sorted.
inline std::string tree(const std::filesystem::path &root) {
    std::vector<std::string> entries;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        entries.push_back(e.path().lexically_relative(root).generic_string() +
                          (e.is_directory() ? "/" : ""));
    std::sort(entries.begin(), entries.end());
    std::string text = "ms0:\n";
    for (const std::string &e : entries)
        text += "  " + e + "\n";
    return text;
}

// `text` as one word for /bin/sh, whatever it holds.
inline std::string shell_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
inline std::string shell_quoted(const std::string &text) {
    return shell_quoted(std::string_view(text));
}
inline std::string shell_quoted(const char *text) {
    return shell_quoted(std::string_view(text));
}
inline std::string shell_quoted(const std::filesystem::path &path) {
    return shell_quoted(std::string_view(path.native()));
}

} // namespace zelvo::test
