// What the protocol's commands act on: a stopped module's threads, registers and memory, and its
// breakpoints and watchpoints. The protocol never resumes the target itself: it tells the stub.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvo::gdb {

struct DebugThread {
    std::int32_t id = 0; // positive
    std::string name;
    std::string state; // "stopped", "waiting in sceCtrlReadBufferPositive (controller sample)"
};

// Z0 to Z4.
enum class PointKind { Software, Hardware, Write, Read, Access };

// The signals a stop is reported with, in gdb's numbering (not the host's).
inline constexpr int kSigInt = 2;
inline constexpr int kSigTrap = 5;
inline constexpr int kSigSegv = 11;

// Why the module stands still, as a stop reply says.
struct StopEvent {
    enum class Cause { Signal, SoftwareBreakpoint, HardwareBreakpoint, Watchpoint };
    int signal = kSigTrap; // SIGINT after an interrupt, SIGSEGV at a fault
    std::int32_t thread = 0;
    Cause cause = Cause::Signal;
    PointKind watch = PointKind::Write; // which kind of watchpoint, and the address it saw
    std::uint32_t data_address = 0;
    bool history_begins = false; // going back, the timeline's start was reached
};

class DebugTarget {
  public:
    virtual ~DebugTarget() = default;

    virtual std::vector<DebugThread> threads() = 0;
    // A register by gdb's number (target_description.h); nullopt when it is unavailable.
    virtual std::optional<std::uint32_t> read_register(std::int32_t thread, int number) = 0;
    // False when the register cannot be written.
    virtual bool write_register(std::int32_t thread, int number, std::uint32_t value) = 0;
    // Bytes read from `address` on, up to the first that is not mapped.
    virtual std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> into) = 0;
    virtual std::size_t write_memory(std::uint32_t address,
                                     std::span<const std::uint8_t> bytes) = 0;
    // Breakpoints (kind as gdb gives it: 4) and watchpoints (length in bytes); false when the
    // point cannot be set or was not set.
    virtual bool insert_point(PointKind kind, std::uint32_t address, std::uint32_t length) = 0;
    virtual bool remove_point(PointKind kind, std::uint32_t address, std::uint32_t length) = 0;
};

} // namespace zelvo::gdb
