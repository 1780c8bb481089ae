/*
 * Reserves one anonymous mapping holding compiled code followed by data, each part rounded up to
 * whole pages, and switches page protections on the code part as code is emitted and run. The
 * constructor leaves code pages inaccessible and makes only the data pages readable and writable.
 */
#include "handheld/cpu/jit/executable_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace zelvo::jit {

namespace {

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_up(std::size_t n) {
    // Rounds up to a multiple of the page size: with 4096-byte pages, 5000 becomes 8192 and 0
    // stays 0.
    return (n + page_size() - 1) / page_size() * page_size();
}

} // namespace

ExecutableMemory::ExecutableMemory(std::size_t code_bytes, std::size_t data_bytes)
    : code_bytes_(round_up(code_bytes)), data_bytes_(round_up(data_bytes)) {
    // Nothing is accessible until used: code pages become writable to emit into, the data pages
    // are the host's and the code's to read. Untouched pages cost no memory.
    void *at = mmap(nullptr, code_bytes_ + data_bytes_, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    code_ = static_cast<std::uint8_t *>(at);
    if (mprotect(data(), data_bytes_, PROT_READ | PROT_WRITE) != 0) {
        // The mapping is released before throwing, since no destructor runs for a constructor that
        // throws.
        munmap(at, code_bytes_ + data_bytes_);
        throw std::bad_alloc();
    }
}

ExecutableMemory::~ExecutableMemory() {
    munmap(code_, code_bytes_ + data_bytes_);
}

void ExecutableMemory::protect(std::size_t offset, std::size_t size, int protection) {
    const std::size_t begin = offset / page_size() * page_size();
    // Clamped to code_bytes_ so the data pages keep their protection; a range lying wholly past
    // the code part makes begin >= end and changes nothing.
    const std::size_t end = std::min(round_up(offset + size), code_bytes_);
    if (begin >= end)
        return;
    if (mprotect(code_ + begin, end - begin, protection) != 0)
        throw std::runtime_error("compiled code's memory cannot be protected");
}

void ExecutableMemory::make_writable(std::size_t offset, std::size_t size) {
    protect(offset, size, PROT_READ | PROT_WRITE);
}

void ExecutableMemory::make_executable(std::size_t offset, std::size_t size) {
    protect(offset, size, PROT_READ | PROT_EXEC);
}

} // namespace zelvo::jit
