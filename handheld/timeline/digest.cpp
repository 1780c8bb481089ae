/*
 * Computes a digest of each part of a machine's state. The walked state goes through FNV-1a. The
 * CPU's records are added as flat field tuples. Guest RAM and VRAM go through a faster four-lane
 * mix, which is then folded into one FNV value. part_digests gives the parts in a fixed order:
 * memory, clock, identifiers, partition, threads, then each service in Services::All order under
 * its demangled class name, then the stick, calls and watched writes.
 */
#include "handheld/timeline/digest.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <span>
#include <typeinfo>

namespace zelvo {

// Each byte is XORed in and then multiplied by the prime, so the same bytes in another order give
// another value.
void Digest::bytes(const void *data, std::size_t size) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        value_ ^= p[i];
        value_ *= 0x100000001B3ull;
    }
}

template <> void add(Digest &digest, const CpuContext &context) {
    add(digest,
        std::tie(context.gpr, context.hi, context.lo, context.pc, context.fpr, context.fcsr));
}

template <> void add(Digest &digest, const WatchedAccess &access) {
    add(digest, std::tie(access.address, access.size, access.write, access.outside));
}

template <> void add(Digest &digest, const RunEnd &end) {
    add(digest, std::tie(end.status, end.message, end.cause));
}

namespace {

// Tens of MB: four words at a time, in four lanes that do not wait for each other.
std::uint64_t digest_of_memory(const GuestMemory &memory) {
    // Distinct starting values keep the four lanes from ending alike when they are fed the same
    // words.
    std::uint64_t lanes[4] = {1, 2, 3, 4};
    for (const std::span<const std::uint8_t> bytes : {memory.ram(), memory.vram()})
        for (std::size_t at = 0; at < bytes.size(); at += 32) {
            std::uint64_t words[4];
            // memcpy loads the words without relying on the alignment of the bytes.
            std::memcpy(words, bytes.data() + at, 32);
            for (int i = 0; i < 4; ++i)
                lanes[i] = std::rotl(lanes[i] ^ words[i], 29) * 0x9E3779B97F4A7C15ull;
        }
    // The lanes' 32 bytes are folded through FNV into the single 64-bit result.
    Digest digest;
    digest.bytes(lanes, sizeof lanes);
    return digest.value();
}

// A service by its class's own name ("CtrlService"), new ones too.
template <class Service> std::string type_name() {
    int status = 0;
    // A status of 0 means success and a malloc'd name; otherwise the mangled name stands.
    char *demangled = abi::__cxa_demangle(typeid(Service).name(), nullptr, nullptr, &status);
    std::string name = status == 0 ? demangled : typeid(Service).name();
    std::free(demangled);
    // Only what follows the last "::" is kept: "zelvo::CtrlService" gives "CtrlService".
    const std::size_t last = name.rfind("::");
    return last == std::string::npos ? name : name.substr(last + 2);
}

} // namespace

std::vector<PartDigest> part_digests(const Machine::State &state, const GuestMemory &memory) {
    std::vector<PartDigest> parts;
    parts.push_back({"guest memory", digest_of_memory(memory)});
    parts.push_back({"clock", digest_of(state.system.now)});
    parts.push_back({"identifiers", digest_of(state.system.uids)});
    parts.push_back({"partition", digest_of(state.system.allocator)});
    parts.push_back({"threads", digest_of(state.system.threads)});
    // A fold over the service indices pushes one part per service, in tuple order.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (parts.push_back({type_name<std::tuple_element_t<I, Services::All>>(),
                          digest_of(std::get<I>(state.services))}),
         ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Services::All>>{});
    parts.push_back({"memory stick", digest_of(state.stick)});
    parts.push_back({"calls", digest_of(state.calls)});
    parts.push_back({"watched writes", digest_of(state.watched_writes)});
    return parts;
}

std::vector<PartDigest> part_digests(const Machine &machine) {
    return part_digests(machine.state(), machine.memory());
}

} // namespace zelvo
