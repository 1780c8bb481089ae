// What the interpreter's run loop asks of a compiler beside it (the JIT, where the host has one):
// host code for a block, and a run of it. Everything else stays the interpreter's: the count of
// instructions and the slices, memory's slow ways, faults, stubs, probes and watches. Whatever
// compiled code cannot finish exactly it hands to the interpreter's own handler of that operation.
#pragma once

#include "handheld/cpu/cpu.h"

#include <cstdint>

namespace zelvo {

struct Block;

// Why code handed control back.
enum class BlockExit {
    Continue, // CpuState::pc is where to go on: a block not linked yet, or a limit
    Stopped,  // a stub handler stopped the run
    Fault,    // the interpreter's fault report says what
    Probed,   // a probe or a watched access
    Ran,      // one operation run alone (for compiled code) is done: its block goes on
};

class NativeBackend {
  public:
    virtual ~NativeBackend() = default;
    // Host code for `block`, compiled now when it is due; nullptr: the threaded code runs it.
    virtual const void *code_for(Block &block) = 0;
    // Runs host code from `code` (block's) on, into the blocks linked after it, while the count of
    // instructions stays within `limit`; the block fits within it.
    virtual BlockExit run(const void *code, std::uint64_t limit) = 0;
    // The threaded code ran meanwhile: the exit the last run left by cannot be linked to what runs
    // next.
    virtual void unlink() = 0;
    // Adds what it compiled to the decoded code's figures.
    virtual void add_figures(CodeCacheFigures &figures) const = 0;
};

} // namespace zelvo
