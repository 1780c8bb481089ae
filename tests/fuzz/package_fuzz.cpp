// Fuzz target: reading an EBOOT.PBP package from bytes. Any input must either be refused with a
// FormatError or read into a package whose parts are the input's bytes; and either way one read
// may allocate, in all, at most kBytesPerInputByte bytes for each byte of input plus kAllowance,
// counted through the sanitizer's allocation hooks. A package whose tables point many times at
// the same bytes would otherwise make the host hold many times its size.
#include "tools/pbp/package.h"

#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

using zelvo::pbp::FormatError;
using zelvo::pbp::Package;

// A copy of every part (1 per byte of input), the PARAM.SFO entries (80 bytes for the 19 bytes the
// smallest entry takes, 4.2 per byte), the ranges checked for overlap (12 bytes an entry, 0.6 per
// byte) and the strings read, which cannot exceed the bytes they come from (1 per byte at most,
// and only where entries are few): about 6 at worst, so 8 leaves room. The allowance covers an
// exception and its message.
constexpr std::size_t kBytesPerInputByte = 8;
constexpr std::size_t kAllowance = 64 * 1024;

thread_local bool counting = false;
thread_local std::size_t allocated = 0;

void on_allocate(const volatile void *, std::size_t size) {
    if (counting)
        allocated += size;
}

void on_free(const volatile void *) {}

void require(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "package_fuzz: broken promise: %s\n", what);
        std::abort();
    }
}

// Counts what the calls made while it lives allocate.
class AllocationCount {
  public:
    AllocationCount() {
        allocated = 0;
        counting = true;
    }
    ~AllocationCount() { counting = false; }
    AllocationCount(const AllocationCount &) = delete;
    AllocationCount &operator=(const AllocationCount &) = delete;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    require(__sanitizer_install_malloc_and_free_hooks(on_allocate, on_free) != 0,
            "the allocation hooks are installed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::size_t parts_size = 0;
    {
        const AllocationCount count;
        try {
            const Package package = Package::parse(bytes);
            for (std::size_t i = 0; i < zelvo::pbp::part_count; ++i)
                parts_size += package.part(static_cast<zelvo::pbp::Part>(i)).size();
            require(!package.data_psp().empty(), "a package read holds a module");
            require(parts_size + zelvo::pbp::pbp_header_size == size,
                    "the parts are the input's bytes after the header");
        } catch (const FormatError &) {
            // Refused: the right outcome for most inputs; anything else thrown is a fault.
        }
    }
    if (allocated > kBytesPerInputByte * size + kAllowance) {
        std::fprintf(stderr, "package_fuzz: reading %zu bytes allocated %zu bytes, more than %zu\n",
                     size, allocated, kBytesPerInputByte * size + kAllowance);
        std::abort();
    }
    return 0;
}
