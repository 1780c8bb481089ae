// Host memory for compiled code, never writable and executable at once (W^X): one mapping of code
// pages, which are made writable to emit into and then executable, and data pages beside them
// (within reach of the code's 32-bit displacements), which the code reads and the host writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::jit {

class ExecutableMemory {
  public:
    ExecutableMemory(std::size_t code_bytes, std::size_t data_bytes);
    ~ExecutableMemory();
    ExecutableMemory(const ExecutableMemory &) = delete;
    ExecutableMemory &operator=(const ExecutableMemory &) = delete;

    std::uint8_t *code() { return code_; }
    std::size_t code_size() const { return code_bytes_; }
    std::uint8_t *data() { return code_ + code_bytes_; }
    std::size_t data_size() const { return data_bytes_; }

    // The pages of code [offset, offset + size): writable and not executable, or executable and not
    // writable.
    void make_writable(std::size_t offset, std::size_t size);
    void make_executable(std::size_t offset, std::size_t size);

  private:
    void protect(std::size_t offset, std::size_t size, int protection);

    std::uint8_t *code_ = nullptr;
    std::size_t code_bytes_, data_bytes_;
};

} // namespace zelvo::jit
