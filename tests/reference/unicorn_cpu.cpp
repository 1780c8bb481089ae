#include "tests/reference/unicorn_cpu.h"

#include "handheld/cpu/exceptions.h"
#include "handheld/cpu/instruction.h"
#include "tests/support/mips_encoding.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <unicorn/unicorn.h>
#include <vector>

namespace zelvo::test {

namespace {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("Unicorn: ") + what + ": " + uc_strerror(err));
}

// Blocks between two looks at the wall clock.
constexpr std::uint32_t kBlocksPerClockCheck = 1024;

constexpr std::uint32_t kKernelCached = 0x80000000u;
constexpr std::uint32_t kKernelUncached = 0xA0000000u;

// The scratch page: code at its start, the floating-point registers' bits at kFprData.
// The scratch pages: the code that saves the floating-point unit, the code that loads it, and
// the registers' bits. Each written once: Unicorn does not see code change under it.
constexpr std::uint32_t kSaveCode = UnicornCpu::kScratchPage;
constexpr std::uint32_t kLoadCode = UnicornCpu::kScratchPage + 0x1000;
constexpr std::uint32_t kFprData = UnicornCpu::kScratchPage + 0x2000;
// Two nops (the pages start zeroed), run after a fault to let a branch whose slot faulted end.
constexpr std::uint32_t kSettleCode = UnicornCpu::kScratchPage + 0x1800;
// Where a run "ends": a word of the data page, never run. Unicorn drops the translation at the
// end address of each run as it starts; at an address of no memory that crashes it now and then.
constexpr std::uint32_t kNeverReached = kFprData + 0xFFC;
constexpr int kK0 = 26, kK1 = 27;

// The scratch code: k0 = 26 holds a value, k1 = 27 the data's address.
using mips::cfc1;
using mips::ctc1;
using mips::ll;
using mips::lw;
using mips::mfc1;
using mips::mtc1;
using mips::sw;

constexpr int kGprIds[32] = {
    UC_MIPS_REG_0,  UC_MIPS_REG_1,  UC_MIPS_REG_2,  UC_MIPS_REG_3,  UC_MIPS_REG_4,  UC_MIPS_REG_5,
    UC_MIPS_REG_6,  UC_MIPS_REG_7,  UC_MIPS_REG_8,  UC_MIPS_REG_9,  UC_MIPS_REG_10, UC_MIPS_REG_11,
    UC_MIPS_REG_12, UC_MIPS_REG_13, UC_MIPS_REG_14, UC_MIPS_REG_15, UC_MIPS_REG_16, UC_MIPS_REG_17,
    UC_MIPS_REG_18, UC_MIPS_REG_19, UC_MIPS_REG_20, UC_MIPS_REG_21, UC_MIPS_REG_22, UC_MIPS_REG_23,
    UC_MIPS_REG_24, UC_MIPS_REG_25, UC_MIPS_REG_26, UC_MIPS_REG_27, UC_MIPS_REG_28, UC_MIPS_REG_29,
    UC_MIPS_REG_30, UC_MIPS_REG_31};

} // namespace

UnicornCpu::UnicornCpu(GuestMemory &memory) : memory_(memory) {
    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc_),
          "open");
    try {
        // The kernel's windows reach these through Unicorn's own address translation.
        check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, memory.ram().data()), "map RAM");
        for (std::uint32_t base : {kVramBase, kVramUncachedBase})
            check(uc_mem_map_ptr(uc_, base, kVramSize, UC_PROT_ALL, memory.vram().data()),
                  "map graphics memory");
        check(uc_mem_map(uc_, kScratchPage, 0x3000, UC_PROT_ALL), "map the scratch pages");
        write_scratch_code();
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&on_invalid),
                          this, 1, 0),
              "hook invalid accesses");
        check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&on_interrupt), this,
                          1, 0),
              "hook exceptions");
        check(uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID,
                          reinterpret_cast<void *>(&on_bad_instruction), this, 1, 0),
              "hook invalid instructions");
        // Counted one by one, as Unicorn counts a translated block whole even where part of it
        // does not run (a likely branch's skipped delay slot).
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&on_instruction), this,
                          1, 0),
              "count instructions");
        check(
            uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&on_block), this, 1, 0),
            "hook blocks");
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

UnicornCpu::~UnicornCpu() {
    uc_close(uc_);
}

void UnicornCpu::set_stubs(std::uint32_t begin, std::uint32_t end, StubHandler handler) {
    stub_handler_ = std::move(handler);
    if (begin >= end)
        return;
    stub_begin_ = begin;
    stub_end_ = end;
    uc_hook hook;
    for (std::uint32_t view : {0u, kKernelCached, kKernelUncached})
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&on_code), this,
                          begin | view, (end - 1) | view),
              "hook stubs");
}

void UnicornCpu::probe_at(std::uint32_t pc) {
    if (probes_.contains(pc))
        return;
    uc_hook hook;
    check(
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&on_probe_at), this, pc, pc),
        "probe an address");
    probes_[pc] = hook;
    forget_code(pc, pc + 4);
}

void UnicornCpu::unprobe_at(std::uint32_t pc) {
    const auto found = probes_.find(pc);
    if (found == probes_.end())
        return;
    uc_hook_del(uc_, found->second);
    probes_.erase(found);
    forget_code(pc, pc + 4);
}

void UnicornCpu::probe_every(bool on) {
    if (on == every_probe_.has_value())
        return;
    if (on) {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&on_probe_every), this,
                          1, 0),
              "probe every instruction");
        every_probe_ = hook;
    } else {
        uc_hook_del(uc_, *every_probe_);
        every_probe_.reset();
    }
    forget_code(kRamBase, kRamEnd);
    for (std::uint32_t base : {kVramBase, kVramUncachedBase})
        forget_code(base, base + kVramSize);
}

void UnicornCpu::watch(std::span<const AddressRange> ranges) {
    if (!ranges.empty())
        throw std::logic_error("the reference CPU does not watch memory");
}

void UnicornCpu::forget_code(std::uint32_t begin, std::uint32_t end) {
    if (begin < end)
        check(uc_ctl_remove_cache(uc_, begin, end), "drop translated code");
}

std::uint32_t UnicornCpu::status_register() const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, UC_MIPS_REG_CP0_STATUS, &value);
    return value;
}

void UnicornCpu::count_stores(std::uint32_t begin, std::uint32_t end) {
    if (begin >= end)
        return;
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&on_store), this,
                      begin, end - 1),
          "hook stores");
}

void UnicornCpu::on_store(uc_struct *, int, std::uint64_t, int size, std::int64_t, void *self) {
    auto *cpu = static_cast<UnicornCpu *>(self);
    ++cpu->stores_;
    cpu->stored_bytes_ += static_cast<std::uint64_t>(size);
}

std::uint32_t UnicornCpu::reg(int r) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, kGprIds[r], &value);
    return value;
}

void UnicornCpu::set_reg(int r, std::uint32_t value) {
    if (r != kZero)
        uc_reg_write(uc_, kGprIds[r], &value);
}

std::uint32_t UnicornCpu::read_pc() const {
    std::uint32_t pc = 0;
    uc_reg_read(uc_, UC_MIPS_REG_PC, &pc);
    return pc;
}

void UnicornCpu::write_scratch_code() {
    // Saving: mfc1 and sw for each register, then FCSR.
    std::vector<std::uint32_t> code;
    for (int f = 0; f < 32; ++f)
        code.insert(code.end(), {mfc1(kK0, f), sw(kK0, 4 * f, kK1)});
    code.insert(code.end(), {cfc1(kK0, 31), sw(kK0, 128, kK1)});
    check(uc_mem_write(uc_, kSaveCode, code.data(), 4 * code.size()), "write scratch code");
    save_words_ = static_cast<std::uint32_t>(code.size());
    // Loading: lw and mtc1 for each, FCSR, and a load-linked of the scratch page, so that no
    // store-conditional of the thread's own can succeed now, as on the device once the kernel
    // has run.
    code.clear();
    for (int f = 0; f < 32; ++f)
        code.insert(code.end(), {lw(kK0, 4 * f, kK1), mtc1(kK0, f)});
    code.insert(code.end(), {lw(kK0, 128, kK1), ctc1(kK0, 31), ll(kK0, 0, kK1)});
    check(uc_mem_write(uc_, kLoadCode, code.data(), 4 * code.size()), "write scratch code");
    load_words_ = static_cast<std::uint32_t>(code.size());
}

void UnicornCpu::settle() {
    // After an exception in a delay slot Unicorn still holds its branch: whatever runs next would
    // run as the slot and then jump. A nop takes that place; the run stops at the next
    // instruction, wherever the branch took it.
    settling_ = Settle::Armed;
    in_scratch_ = true;
    uc_emu_start(uc_, kSettleCode, kNeverReached, 0, 0);
    in_scratch_ = false;
    settling_ = Settle::Off;
}

void UnicornCpu::run_scratch(std::uint32_t begin, std::uint32_t words) const {
    in_scratch_ = true;
    const uc_err err = uc_emu_start(uc_, begin, begin + 4 * words, 0, 0);
    in_scratch_ = false;
    check(err, "move the floating-point registers");
}

CpuContext UnicornCpu::save() const {
    CpuContext c;
    for (int r = 0; r < 32; ++r)
        c.gpr[static_cast<std::size_t>(r)] = reg(r);
    uc_reg_read(uc_, UC_MIPS_REG_HI, &c.hi);
    uc_reg_read(uc_, UC_MIPS_REG_LO, &c.lo);
    c.pc = read_pc();
    // The floating-point registers through the scratch pages: k1 holds where they go.
    const std::uint32_t data = kFprData;
    uc_reg_write(uc_, UC_MIPS_REG_27, &data);
    run_scratch(kSaveCode, save_words_);
    std::array<std::uint32_t, 33> fpu{};
    check(uc_mem_read(uc_, kFprData, fpu.data(), sizeof fpu), "read the floating-point registers");
    std::copy_n(fpu.begin(), 32, c.fpr.begin());
    c.fcsr = fpu[32];
    // k0 and k1 as they were.
    uc_reg_write(uc_, UC_MIPS_REG_26, &c.gpr[kK0]);
    uc_reg_write(uc_, UC_MIPS_REG_27, &c.gpr[kK1]);
    uc_reg_write(uc_, UC_MIPS_REG_PC, &c.pc);
    return c;
}

void UnicornCpu::load_floating_point(const CpuContext &context, bool end_link) {
    std::array<std::uint32_t, 33> fpu{};
    std::copy(context.fpr.begin(), context.fpr.end(), fpu.begin());
    fpu[32] = context.fcsr;
    check(uc_mem_write(uc_, kFprData, fpu.data(), sizeof fpu),
          "write the floating-point registers");
    const std::uint32_t data = kFprData;
    uc_reg_write(uc_, UC_MIPS_REG_27, &data);
    run_scratch(kLoadCode, end_link ? load_words_ : load_words_ - 1); // the ll is the last word
}

void UnicornCpu::set_floating_point(const CpuContext &context) {
    const std::uint32_t k0 = reg(kK0), k1 = reg(kK1), pc = read_pc();
    load_floating_point(context, false);
    uc_reg_write(uc_, UC_MIPS_REG_26, &k0);
    uc_reg_write(uc_, UC_MIPS_REG_27, &k1);
    uc_reg_write(uc_, UC_MIPS_REG_PC, &pc);
}

void UnicornCpu::restore(const CpuContext &context) {
    load_floating_point(context, true);
    for (int r = 1; r < 32; ++r)
        uc_reg_write(uc_, kGprIds[r], &context.gpr[static_cast<std::size_t>(r)]);
    uc_reg_write(uc_, UC_MIPS_REG_HI, &context.hi);
    uc_reg_write(uc_, UC_MIPS_REG_LO, &context.lo);
    uc_reg_write(uc_, UC_MIPS_REG_PC, &context.pc);
}

void UnicornCpu::set_hilo(std::uint32_t hi, std::uint32_t lo) {
    uc_reg_write(uc_, UC_MIPS_REG_HI, &hi);
    uc_reg_write(uc_, UC_MIPS_REG_LO, &lo);
}

void UnicornCpu::stop() {
    stop_requested_ = true;
    uc_emu_stop(uc_);
}

RunOutcome UnicornCpu::run(std::uint32_t pc, const Slice &slice) {
    stop_requested_ = false;
    probe_stop_ = false;
    preempted_ = false;
    thread_returned_ = false;
    exception_ = CpuException::None;
    fault_.clear();
    block_start_ = pc;
    block_size_ = 0;
    slice_end_ = slice.end;
    blocks_until_clock_ = kBlocksPerClockCheck;
    // A run of one instruction (a branch with its slot) is ended by the counting hook: Unicorn's
    // own count stops some jumps before their slot, and flushes its translations at every run.
    // The end address is one the guest never runs, so only hooks and faults end a run.
    const bool one = slice.instructions == 1;
    step_ = one ? Step::Armed : Step::Off;
    const uc_err err = uc_emu_start(uc_, pc, kNeverReached, 0, 0);
    const bool stepped = step_ == Step::Done;
    step_ = Step::Off;
    RunOutcome outcome;
    outcome.pc = read_pc();
    if (preempted_) {
        outcome.kind = RunOutcome::Kind::Preempted;
        outcome.pc = block_start_;
        return outcome;
    }
    if (probe_stop_) {
        outcome.kind = RunOutcome::Kind::Probed;
        return outcome;
    }
    if (thread_returned_) {
        outcome.kind = RunOutcome::Kind::ThreadReturned;
        return outcome;
    }
    if (exception_ != CpuException::None || err != UC_ERR_OK) {
        settle();
        outcome.kind = RunOutcome::Kind::Fault;
        outcome.exception = exception_;
        outcome.bad_address = fault_address_;
        outcome.fault = fault_.empty() ? std::string(uc_strerror(err)) : fault_;
        outcome.fault += " at PC " + hex(outcome.pc);
        return outcome;
    }
    if (stepped) {
        outcome.kind = RunOutcome::Kind::Preempted;
        return outcome;
    }
    if (!stop_requested_) {
        outcome.kind = RunOutcome::Kind::Fault;
        outcome.fault = "the CPU stopped by itself at PC " + hex(outcome.pc);
        return outcome;
    }
    outcome.kind = RunOutcome::Kind::Stopped;
    return outcome;
}

void UnicornCpu::on_code(uc_struct *, std::uint64_t address, std::uint32_t, void *self) {
    auto *cpu = static_cast<UnicornCpu *>(self);
    if (cpu->stop_requested_ || cpu->in_scratch_)
        return;
    if ((cpu->every_probe_ || cpu->probes_.contains(static_cast<std::uint32_t>(address))) &&
        cpu->ask_probe(address))
        return;
    cpu->stub_handler_(physical_address(static_cast<std::uint32_t>(address)));
    // A call that stops the run counts the stub's two words, as the handheld's core counts it:
    // the thread goes on at ra once it ends.
    if (cpu->stop_requested_)
        ++cpu->instructions_;
}

void UnicornCpu::on_instruction(uc_struct *uc, std::uint64_t address, std::uint32_t, void *self) {
    auto *cpu = static_cast<UnicornCpu *>(self);
    if (cpu->settling_ != Settle::Off) {
        if (cpu->settling_ == Settle::Armed)
            cpu->settling_ = Settle::Begun;
        else
            uc_emu_stop(uc);
        return;
    }
    if (cpu->in_scratch_)
        return;
    const auto pc = static_cast<std::uint32_t>(address);
    const std::optional<std::uint32_t> word = cpu->memory_.peek32(pc);
    switch (cpu->step_) {
    case Step::Off:
        break;
    case Step::Armed: // the step's instruction
        cpu->step_ = word && has_delay_slot(*word) ? Step::Slot : Step::Begun;
        cpu->step_slot_ = pc + 4;
        break;
    case Step::Slot:
        if (pc == cpu->step_slot_) {
            cpu->step_ = Step::Begun;
            break;
        }
        [[fallthrough]];
    case Step::Begun: // the one after: stop before it
        cpu->step_ = Step::Done;
        uc_emu_stop(uc);
        return;
    case Step::Done:
        return;
    }
    // Unicorn calls the hook for a likely branch's delay slot even where it does not run it (the
    // branch not taken): such a slot is not counted. Whether the branch is taken is worked out
    // from its registers as it begins.
    const bool slot = cpu->likely_not_taken_ && pc == cpu->likely_not_taken_.value() + 4;
    cpu->likely_not_taken_.reset();
    if (slot)
        return;
    if (word && decode(*word).has(insn::Likely) && !cpu->taken(*word))
        cpu->likely_not_taken_ = pc;
    ++cpu->instructions_;
}

bool UnicornCpu::taken(std::uint32_t word) const {
    const Word w{word};
    const auto rs = static_cast<std::int32_t>(reg(static_cast<int>(w.rs())));
    const auto rt = static_cast<std::int32_t>(reg(static_cast<int>(w.rt())));
    switch (decode(word).op) {
    case Op::Beql:
        return rs == rt;
    case Op::Bnel:
        return rs != rt;
    case Op::Blezl:
        return rs <= 0;
    case Op::Bgtzl:
        return rs > 0;
    case Op::Bltzl:
    case Op::Bltzall:
        return rs < 0;
    case Op::Bgezl:
    case Op::Bgezall:
        return rs >= 0;
    default: // bc1fl, bc1tl: the condition code cannot be read here; counted as taken
        return true;
    }
}

bool UnicornCpu::in_stubs(std::uint64_t address) const {
    const std::uint32_t a = physical_address(static_cast<std::uint32_t>(address));
    return a >= stub_begin_ && a < stub_end_;
}

bool UnicornCpu::ask_probe(std::uint64_t address) {
    if (!probe_ || !probe_(static_cast<std::uint32_t>(address)))
        return false;
    --instructions_; // counted as it began, yet it does not run
    stop_requested_ = true;
    probe_stop_ = true;
    uc_emu_stop(uc_);
    return true;
}

void UnicornCpu::on_probe_at(uc_struct *, std::uint64_t address, std::uint32_t, void *self) {
    auto *cpu = static_cast<UnicornCpu *>(self);
    if (cpu->stop_requested_ || cpu->every_probe_ || cpu->in_stubs(address))
        return;
    cpu->ask_probe(address);
}

void UnicornCpu::on_probe_every(uc_struct *, std::uint64_t address, std::uint32_t, void *self) {
    auto *cpu = static_cast<UnicornCpu *>(self);
    if (cpu->stop_requested_ || cpu->in_scratch_ || cpu->in_stubs(address))
        return;
    cpu->ask_probe(address);
}

void UnicornCpu::on_block(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self) {
    auto *cpu = static_cast<UnicornCpu *>(self);
    if (cpu->in_scratch_)
        return;
    cpu->block_start_ = static_cast<std::uint32_t>(address);
    cpu->block_size_ = size;
    if (--cpu->blocks_until_clock_ == 0) {
        cpu->blocks_until_clock_ = kBlocksPerClockCheck;
        const std::optional<std::uint32_t> before =
            cpu->memory_.peek32(static_cast<std::uint32_t>(address) - 4);
        const bool in_slot = before && has_delay_slot(*before);
        if (Clock::now() >= cpu->slice_end_ && !cpu->stop_requested_) {
            if (in_slot) {
                cpu->blocks_until_clock_ = 1; // never stop in a delay slot: the next block, then
            } else {
                cpu->preempted_ = true;
                uc_emu_stop(uc);
            }
        }
    }
}

bool UnicornCpu::on_invalid(uc_struct *, int type, std::uint64_t address, int size, std::int64_t,
                            void *self) {
    auto *cpu = static_cast<UnicornCpu *>(self);
    const auto a = static_cast<std::uint32_t>(address);
    if (cpu->exception_ != CpuException::None)
        return false; // the first exception is the one (Unicorn may fetch on after it)
    switch (type) {
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        if (physical_address(a) == kThreadReturnAddress) {
            cpu->thread_returned_ = true;
            return false;
        }
        cpu->exception_ = CpuException::UnmappedFetch;
        break;
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
        cpu->exception_ = CpuException::UnmappedWrite;
        break;
    default:
        cpu->exception_ = CpuException::UnmappedRead;
        break;
    }
    cpu->fault_address_ = a;
    cpu->fault_ = "access to unmapped address " + hex(a) + " (" + std::to_string(size) + " bytes)";
    return false;
}

void UnicornCpu::on_interrupt(uc_struct *uc, std::uint32_t number, void *self) {
    auto *cpu = static_cast<UnicornCpu *>(self);
    uc_emu_stop(uc);
    if (cpu->exception_ != CpuException::None)
        return;
    // Unicorn numbers exceptions as the handheld's messages do (both QEMU's numbers).
    cpu->exception_ =
        numbered_exception(static_cast<int>(number)).value_or(CpuException::ReservedInstruction);
    cpu->fault_ = "CPU exception " + std::to_string(number);
}

bool UnicornCpu::on_bad_instruction(uc_struct *, void *self) {
    auto *cpu = static_cast<UnicornCpu *>(self);
    cpu->exception_ = CpuException::ReservedInstruction;
    cpu->fault_ = "invalid instruction";
    return false;
}

} // namespace zelvo::test
