/*
 * Opens a session zip read-only with libzip, and the constructor checks every entry before
 * anything is read. Each name is taken as UTF-8 or converted, then refused if it leaves the
 * folder, is a link or another non-file, is encrypted or uses an unsupported compression. Each
 * surviving entry is sorted into the script, the module, or the stick list, and check_stick then
 * judges the stick list as a whole. Only after this do script(), module() and unpack_stick() read
 * data, all through stream(), which passes bytes to a callback and refuses an entry longer or
 * shorter than its recorded size. Every refusal throws SessionZipError prefixed with the zip's
 * shown name.
 */
#include "handheld/replay/session_zip.h"

#include "handheld/frontends/script.h"
#include "handheld/loader/program.h"
#include "handheld/memory_stick/unique_fd.h"
#include "tools/text/printable.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

namespace zelvo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScriptName = "session.keys";
constexpr std::string_view kModuleName = "DATA.PSP";
constexpr std::string_view kStickFolder = "ms0";
constexpr std::string_view kStickPrefix = "ms0/";
constexpr std::string_view kWhatItHolds = "a session zip holds session.keys, DATA.PSP and ms0/";

// What an entry is, as the zip's own attributes say (a Unix mode where the zip has one) or, from
// any other system, its name's final '/'.
enum class Kind { File, Folder, Link, Other };

// The Unix mode sits in the top 16 bits of the external attributes. A mode of 0100644 there gives
// S_IFREG, so "a.txt" is a File, while "a/" is Other because its name and its mode disagree.
Kind kind_of(zip_t *archive, std::uint64_t index, std::string_view name) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    const bool folder_name = name.ends_with('/');
    // Some writers give permissions alone, without the kind.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX || ((attributes >> 16) & S_IFMT) == 0)
        return folder_name ? Kind::Folder : Kind::File;
    switch ((attributes >> 16) & S_IFMT) {
    case S_IFLNK:
        return Kind::Link;
    case S_IFDIR:
        return Kind::Folder;
    case S_IFREG:
        return folder_name ? Kind::Other : Kind::File;
    default:
        return Kind::Other;
    }
}

// An entry's name as its bytes stand when they are UTF-8 (a control character in it stays one, to
// be refused), else as libzip reads a name from older systems (code page 437).
std::string entry_name(zip_t *archive, std::uint64_t index, const char *raw) {
    if (well_formed_utf8(raw))
        return raw;
    // ZIP_FL_ENC_GUESS makes libzip convert the name; if it returns null, the raw bytes are kept.
    const char *converted = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    return converted != nullptr ? converted : raw;
}

// Why a name cannot stand in a session zip at all, wherever it points: it leaves the folder.
std::optional<std::string_view> leaves_the_folder(std::string_view name) {
    if (name.starts_with('/'))
        return "an absolute path";
    // at runs up to name.size() inclusive, so the last component is checked too. In "ms0/a/..",
    // slash reaches name.size() and the final ".." is refused. Only whole components are compared,
    // so "..x" passes.
    for (std::size_t at = 0; at <= name.size();) {
        const std::size_t slash = std::min(name.find('/', at), name.size());
        if (name.substr(at, slash - at) == "..")
            return "\"..\" leads out of the session's folder";
        at = slash + 1;
    }
    return std::nullopt;
}

} // namespace

void SessionZip::ZipDiscard::operator()(zip *archive) const {
    zip_discard(archive);
}

SessionZip::~SessionZip() = default;

void SessionZip::refuse(const std::string &entry, const std::string &why) const {
    throw SessionZipError(shown_ + ": " + printable(entry) + ": " + printable(why));
}

SessionZip::SessionZip(const fs::path &file) : shown_(printable(file.string())) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::is_regular_file(status))
        throw SessionZipError(shown_ + ": " +
                              (error ? error.message() : std::string("not a file")));
    // If file_size itself fails, this check is skipped rather than the zip refused.
    if (const std::uintmax_t size = fs::file_size(file, error); !error && size > kSessionZipLimit)
        throw SessionZipError(shown_ + ": " + more_than_any(size, "session zip", kSessionZipLimit));
    int code = 0;
    zip_.reset(zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!zip_) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, code);
        const std::string why = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        throw SessionZipError(shown_ + ": not a zip that can be read: " + why);
    }
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    // The three extra entries are session.keys, DATA.PSP and the ms0/ folder entry. A negative
    // count is libzip's failure.
    if (count < 0 || static_cast<std::uint64_t>(count) > kMaxStickEntries + 3)
        throw SessionZipError(shown_ + ": more entries than any session holds (" +
                              std::to_string(count) + ")");

    for (std::uint64_t index = 0; index < static_cast<std::uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // ZIP_FL_ENC_RAW gives the stored bytes so entry_name can judge their encoding. The name
        // and size must be valid, because every check below uses them.
        if (zip_stat_index(zip_.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 ||
            (stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
            throw SessionZipError(shown_ + ": entry " + std::to_string(index) +
                                  " cannot be read: " + zip_strerror(zip_.get()));
        const std::string name = entry_name(zip_.get(), index, stat.name);
        if (const auto why = leaves_the_folder(name))
            refuse(name, std::string(*why));
        const Kind kind = kind_of(zip_.get(), index, name);
        if (kind == Kind::Link)
            refuse(name, "a link: a session holds only files and folders");
        if (kind == Kind::Other)
            refuse(name, "neither a file nor a folder");
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE)
            refuse(name, "encrypted");
        if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 &&
            !zip_compression_method_supported(stat.comp_method, 0))
            refuse(name, "compressed by a method that cannot be read here");
        const bool folder = kind == Kind::Folder;

        // The lambda refuses a folder or an oversized entry where a file is wanted; otherwise it
        // records the index, the declared size and the name for reading later.
        const auto part = [&](Part &into, std::uint64_t limit, std::string_view what) {
            if (folder)
                refuse(name, "a folder, where a session holds its " + std::string(what));
            if (stat.size > limit)
                refuse(name, more_than_any(stat.size, what, limit));
            into = {index, stat.size, name};
        };
        std::string_view path = name;
        // The trailing '/' is dropped so the folder "ms0/" matches kStickFolder. It also means a
        // folder named "session.keys/" reaches part() and is refused there as a folder.
        if (folder && path.ends_with('/'))
            path.remove_suffix(1);
        if (path == kScriptName) {
            part(script_, kScriptLimit, "script");
        } else if (path == kModuleName) {
            part(module_, kPackageLimit, "package");
        } else if (path == kStickFolder) {
            if (!folder)
                refuse(name, "a file, where a session holds its Memory Stick's folder");
        } else if (name.starts_with(kStickPrefix)) {
            // The zip index goes into stick_indices_ at the same position, because unpack_stick
            // pairs the two vectors by position. A folder's size is taken as 0.
            stick_.push_back({name.substr(kStickPrefix.size()), folder, folder ? 0 : stat.size});
            stick_indices_.push_back(index);
        } else {
            refuse(name, "not part of a session: " + std::string(kWhatItHolds));
        }
    }
    // An empty Part name means that entry was never found. The script is checked first, so a zip
    // missing both entries names session.keys.
    if (script_.name.empty() || module_.name.empty())
        throw SessionZipError(shown_ + ": no " +
                              std::string(script_.name.empty() ? kScriptName : kModuleName) + ": " +
                              std::string(kWhatItHolds));
    // check_stick's paths are relative to ms0/, so the prefix is put back for the message.
    if (const std::optional<StickRefusal> refusal = check_stick(stick_))
        refuse(std::string(kStickPrefix) + refusal->path, refusal->reason);
}

void SessionZip::stream(const Part &part,
                        const std::function<void(const char *, std::size_t)> &take) const {
    // zip_fclose runs on every exit, including the throw of a refusal.
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> file(
        zip_fopen_index(zip_.get(), part.index, 0), zip_fclose);
    if (!file)
        refuse(part.name, std::string("cannot be read: ") + zip_strerror(zip_.get()));
    std::vector<char> buffer(1 << 16);
    std::uint64_t left = part.size;
    for (;;) {
        // One byte past the declared size is asked for, so that more is found and refused.
        const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), left + 1);
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
        if (n < 0)
            refuse(part.name, std::string("cannot be read: ") + zip_file_strerror(file.get()));
        if (n == 0)
            break;
        if (static_cast<std::uint64_t>(n) > left)
            refuse(part.name, "longer than its header says");
        left -= static_cast<std::uint64_t>(n);
        // take only ever sees bytes within the declared size, because the length check runs first.
        take(buffer.data(), static_cast<std::size_t>(n));
    }
    if (left != 0)
        refuse(part.name, "shorter than its header says");
}

std::vector<std::uint8_t> SessionZip::read(const Part &part) const {
    std::vector<std::uint8_t> bytes;
    // Only the script and the module come through here, and their sizes were held to kScriptLimit
    // and kPackageLimit when opened.
    bytes.reserve(part.size);
    stream(part, [&bytes](const char *data, std::size_t size) {
        bytes.insert(bytes.end(), data, data + size);
    });
    return bytes;
}

std::string SessionZip::script() const {
    const std::vector<std::uint8_t> bytes = read(script_);
    const auto nul = std::find(bytes.begin(), bytes.end(), 0);
    if (nul != bytes.end())
        refuse(script_.name,
               "not a script: a NUL byte at offset " + std::to_string(nul - bytes.begin()));
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> SessionZip::module() const {
    return read(module_);
}

void SessionZip::unpack_stick(const fs::path &dir) const {
    for (std::size_t i = 0; i < stick_.size(); ++i) {
        const StickEntry &entry = stick_[i];
        // The ms0/ prefix is restored so a message names the entry as it stands in the zip.
        const Part part{stick_indices_[i], entry.size, std::string(kStickPrefix) + entry.path};
        // The rules held: every path stays beneath `dir`, and only this writes there.
        const fs::path target = dir / entry.path;
        std::error_code error;
        // A folder entry makes itself and a file makes its parent, so a file listed before its
        // folder entry still finds its folder.
        fs::create_directories(entry.folder ? target : target.parent_path(), error);
        if (error)
            refuse(part.name, "cannot be written: " + error.message());
        if (entry.folder)
            continue;
        UniqueFd out(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out.valid())
            refuse(part.name, std::string("cannot be written: ") + std::strerror(errno));
        stream(part, [&](const char *data, std::size_t size) {
            for (std::size_t done = 0; done < size;) {
                const ssize_t written = ::write(out.get(), data + done, size - done);
                // An interrupted write is retried as it was. Any other negative or zero count is
                // refused with errno's message.
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    refuse(part.name, std::string("cannot be written: ") + std::strerror(errno));
                done += static_cast<std::size_t>(written);
            }
        });
        // The descriptor is released and closed here so that a failure reported by close is
        // refused too. If a throw comes earlier, UniqueFd closes it without a check.
        if (::close(out.release()) != 0)
            refuse(part.name, std::string("cannot be written: ") + std::strerror(errno));
    }
}

} // namespace zelvo
