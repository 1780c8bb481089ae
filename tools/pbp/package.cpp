/*
 * Reads, checks, pads and writes PBP packages: a fixed header of magic, version and one 32-bit
 * offset per part, followed by the parts back to back. load reads a file and hands its bytes to
 * parse. parse validates the header with check_header, cuts each part between consecutive offsets,
 * decodes PARAM.SFO and keeps its stored bytes untouched. offsets(), size() and serialize() derive
 * every position from the part sizes alone, so align pads by growing an earlier part with zero
 * bytes.
 */
#include "tools/pbp/package.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "tools/pbp/bytes.h"

namespace zelvo::pbp {

namespace {

using bytes::hex;

constexpr std::array<std::uint8_t, 4> pbp_magic = {0x00, 'P', 'B', 'P'};

// Throws FormatError, so callers such as load can tell malformed input apart from I/O errors.
[[noreturn]] void fail(const std::string &message) {
    throw FormatError(message);
}

std::string name_of(std::size_t index) {
    return std::string(part_names[index]);
}

} // namespace

// The PARAM.SFO part is replaced by the table's serialized bytes, so the part and the table agree.
// A package without DATA.PSP is refused.
Package::Package(ParamSfo sfo, Parts parts) : sfo_(std::move(sfo)), parts_(std::move(parts)) {
    parts_[static_cast<std::size_t>(Part::ParamSfo)] = sfo_.serialize();
    require_module();
}

// Used by parse: keeps the PARAM.SFO part byte for byte as read instead of serializing the decoded
// table again.
Package::Package(AsStored, ParamSfo sfo, Parts parts)
    : sfo_(std::move(sfo)), parts_(std::move(parts)) {
    require_module();
}

void Package::require_module() const {
    if (parts_[static_cast<std::size_t>(Part::DataPsp)].empty())
        fail("no DATA.PSP: the package holds no module");
}

// `size` is the whole input's length, and `head` may be shorter than the header when the input is.
// The first test catches that before any field is read.
std::array<std::uint32_t, part_count> Package::check_header(std::span<const std::uint8_t> head,
                                                            std::uint64_t size) {
    if (size < pbp_header_size || head.size() < pbp_header_size)
        fail("truncated header: " + std::to_string(size) + " bytes, the header takes " +
             std::to_string(pbp_header_size));
    if (!std::equal(pbp_magic.begin(), pbp_magic.end(), head.begin()))
        fail("bad magic " + bytes::hex_bytes(head.first(4)) + ", expected " +
             bytes::hex_bytes(pbp_magic) + ": not a PBP package");
    if (const auto version = bytes::u32_at(head, 4); version != pbp_version)
        fail("unsupported version " + hex(version) + ", expected " + hex(pbp_version));
    std::array<std::uint32_t, part_count> offsets{};
    for (std::size_t i = 0; i < part_count; ++i)
        offsets[i] = bytes::u32_at(head, 8 + 4 * i);
    // PARAM.SFO comes first; its offset must equal the header size, so nothing lies between the
    // header and the first part.
    if (offsets[0] != pbp_header_size)
        fail("PARAM.SFO offset " + hex(offsets[0]) +
             ": the first part must start right after the " + std::to_string(pbp_header_size) +
             "-byte header");
    // Equal neighbours are allowed and mean an empty part. Together with the order test, the bound
    // on `size` keeps every part inside the input, so parse's subspans cannot leave it.
    for (std::size_t i = 1; i < part_count; ++i) {
        if (offsets[i] < offsets[i - 1])
            fail("offsets out of order: " + name_of(i) + " at " + hex(offsets[i]) + " before " +
                 name_of(i - 1) + " at " + hex(offsets[i - 1]));
        if (offsets[i] > size)
            fail("the package is cut short: " + name_of(i) + " starts at " + hex(offsets[i]) +
                 ", past its end (" + std::to_string(size) + " bytes)");
    }
    return offsets;
}

Package Package::parse(std::span<const std::uint8_t> bytes) {
    const auto offsets =
        check_header(bytes.first(std::min(bytes.size(), pbp_header_size)), bytes.size());

    // This cannot underflow, because check_header has ordered the offsets.
    const auto sfo_bytes = bytes.subspan(offsets[0], offsets[1] - offsets[0]);
    if (sfo_bytes.empty())
        fail("no PARAM.SFO: the launcher cannot list the package");
    auto sfo = ParamSfo::parse(sfo_bytes);
    // Each part is copied once, PARAM.SFO exactly as stored: reading never writes the table again,
    // and offsets() and serialize() match the input.
    Parts parts;
    for (std::size_t i = 0; i < part_count; ++i) {
        // The header holds no end offset, so the last part runs to the end of the input.
        const std::size_t end = i + 1 < part_count ? offsets[i + 1] : bytes.size();
        const auto part = bytes.subspan(offsets[i], end - offsets[i]);
        parts[i].assign(part.begin(), part.end());
    }
    return Package(AsStored{}, std::move(sfo), std::move(parts));
}

Package Package::load(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    if (in.bad())
        throw std::runtime_error("cannot read " + path.string());
    try {
        return parse(bytes);
    } catch (const FormatError &error) {
        throw FormatError(path.string() + ": " + error.what());
    }
}

// Part i starts at the header size plus the sizes of parts 0 to i-1, so an empty part shares its
// offset with the next one.
std::array<std::uint32_t, part_count> Package::offsets() const {
    std::array<std::uint32_t, part_count> offsets{};
    std::uint64_t at = pbp_header_size;
    for (std::size_t i = 0; i < part_count; ++i) {
        offsets[i] = static_cast<std::uint32_t>(at);
        at += parts_[i].size();
    }
    return offsets;
}

std::uint64_t Package::size() const {
    std::uint64_t size = pbp_header_size;
    for (const auto &part : parts_)
        size += part.size();
    return size;
}

std::vector<std::uint8_t> Package::serialize() const {
    // Refuses totals past 32 bits, where offsets()'s casts would wrap and point at wrong bytes.
    if (size() > std::numeric_limits<std::uint32_t>::max())
        fail("package too large: " + std::to_string(size()) + " bytes, its offsets are 32-bit");
    std::vector<std::uint8_t> out(pbp_magic.begin(), pbp_magic.end());
    out.reserve(size());
    bytes::append_u32(out, pbp_version);
    for (const auto offset : offsets())
        bytes::append_u32(out, offset);
    for (const auto &part : parts_)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

void Package::align(Part part, std::size_t alignment) {
    const auto index = static_cast<std::size_t>(part);
    // Index 0 is PARAM.SFO, fixed right after the header; an alignment of 0 would divide by zero
    // below.
    if (index == 0 || alignment == 0)
        throw std::invalid_argument("cannot align " + std::string(part_name(part)) + " to " +
                                    std::to_string(alignment) + " bytes");
    // PARAM.SFO is never empty, so some part before `part` is present to take the padding.
    std::size_t before = index - 1;
    while (parts_[before].empty())
        --before;
    std::uint64_t at = pbp_header_size;
    for (std::size_t i = 0; i < index; ++i)
        at += parts_[i].size();
    // Example: DATA.PSP at 1000 with alignment 64. 1000 % 64 is 40, so 24 zeros go onto the
    // earlier part and DATA.PSP moves to 1024; at 1024 the outer % 64 makes the padding 0.
    parts_[before].resize(parts_[before].size() + (alignment - at % alignment) % alignment, 0);
}

} // namespace zelvo::pbp
