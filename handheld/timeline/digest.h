// A digest of the machine's state, part by part: what tells two states apart (a run and its
// replay from a snapshot, a state and the same one saved and put back). Each part's State lists
// its fields once (fields()); the digest walks them, the containers and optionals in them too.
#pragma once

#include "handheld/machine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelvo {

// 64-bit FNV-1a over what is added.
class Digest {
  public:
    void bytes(const void *data, std::size_t size);
    std::uint64_t value() const { return value_; }

  private:
    std::uint64_t value_ = 0xCBF29CE484222325ull;
};

template <class T>
concept HasFields = requires(const T &t) {
    t.fields();
};

template <class T> void add(Digest &digest, const T &value);

namespace digest_detail {

template <class T> struct IsPairOrTuple : std::false_type {};
template <class A, class B> struct IsPairOrTuple<std::pair<A, B>> : std::true_type {};
template <class... T> struct IsPairOrTuple<std::tuple<T...>> : std::true_type {};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

template <class T> struct IsFunction : std::false_type {};
template <class R, class... A> struct IsFunction<std::function<R(A...)>> : std::true_type {};

template <class T>
concept Range = requires(const T &t) {
    t.begin();
    t.end();
    t.size();
};

} // namespace digest_detail

template <class T> void add(Digest &digest, const T &value) {
    using namespace digest_detail;
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
        digest.bytes(&value, sizeof value);
    } else if constexpr (HasFields<T>) {
        add(digest, value.fields());
    } else if constexpr (IsPairOrTuple<T>::value) {
        std::apply([&](const auto &...part) { (add(digest, part), ...); }, value);
    } else if constexpr (IsOptional<T>::value) {
        add(digest, value.has_value());
        if (value)
            add(digest, *value);
    } else if constexpr (IsFunction<T>::value) {
        add(digest, static_cast<bool>(value)); // what it does is code: whether there is one
    } else if constexpr (std::is_same_v<T, std::string>) {
        add(digest, value.size());
        digest.bytes(value.data(), value.size());
    } else if constexpr (Range<T>) {
        add(digest, value.size());
        for (const auto &element : value)
            add(digest, element);
    } else {
        static_assert(sizeof(T) == 0,
                      "a part of the state the digest cannot walk: give it fields()");
    }
}

// The CPU's own records, flat: their fields here, the CPU room knowing nothing of digests.
template <> void add(Digest &digest, const CpuContext &context);
template <> void add(Digest &digest, const WatchedAccess &access);
template <> void add(Digest &digest, const RunEnd &end);

template <class T> std::uint64_t digest_of(const T &value) {
    Digest digest;
    add(digest, value);
    return digest.value();
}

// The digest of each part of the machine's state, by name: guest memory, the clock, the
// identifiers, the partition, the threads, each service, the Memory Stick, the machine's own
// counts and watched writes.
struct PartDigest {
    std::string part;
    std::uint64_t value = 0;
    friend bool operator==(const PartDigest &, const PartDigest &) = default;
};
std::vector<PartDigest> part_digests(const Machine &machine);
std::vector<PartDigest> part_digests(const Machine::State &state, const GuestMemory &memory);

} // namespace zelvo
