/*
 * Runs guest code on a MIPS32 little-endian unicorn engine that maps the guest's RAM and graphics
 * memory in place, and turns what its hooks record into a RunOutcome. run clears the per-run flags
 * and starts the engine; from then on only hooks end the run. The stub and probe code hooks stop
 * for handlers and the debugger, on_block watches the slice, and the fault hooks fill fault_ and
 * fault_pc_. To place a fault, the fault hooks use the block start and size that on_block keeps
 * and read the current registers. Adding or removing a code hook drops translated code, because
 * code that was translated earlier calls only the hooks present when it was translated.
 */
#include "handheld/cpu/cpu.h"

#include "handheld/cpu/instruction.h"

#include <cstdio>
#include <stdexcept>
#include <unicorn/unicorn.h>

namespace zelvo {

namespace {

// Pads to at least eight uppercase digits, so 0x1F gives "0x0000001F"; 24 bytes hold a full 64-bit
// value with its prefix and terminator.
std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// Any engine error becomes an exception that names the step, so a failed mapping or hook during
// setup surfaces to the caller.
void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("CPU emulator: ") + what + ": " + uc_strerror(err));
}

// Unmapped and protection faults of one direction get the same wording in fault messages.
const char *access_name(int type) {
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
        return "read from";
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
        return "write to";
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        return "instruction fetch from";
    default:
        return "access to";
    }
}

// The MIPS exceptions a module can raise by itself, as the emulator numbers them, and how the
// faulting instruction is found in its block.
struct ExceptionInfo {
    // The number the engine passes to the interrupt hook.
    std::uint32_t number;
    const char *name;
    // on_interrupt casts this straight to FaultKind, so it has to follow that enum's numbering.
    int locate; // a Cpu::FaultKind
};

// Numbers missing from this table are still reported, located as the block's last instruction.
constexpr ExceptionInfo kExceptions[] = {
    {12, "address error on load or fetch", 1},
    {13, "address error on store", 1},
    {17, "syscall instruction", 4},
    {18, "break instruction", 4},
    {19, "coprocessor unusable", 4},
    {20, "reserved instruction", 4},
    {21, "integer overflow", 3},
    {22, "trap", 2},
};

// Register-form traps (opcode 0, funct 0x30 to 0x36) and immediate-form traps (REGIMM, rt 0x08 to
// 0x0E); tge has funct 0x30, so it matches.
bool is_trap(std::uint32_t word) {
    const std::uint32_t opcode = word >> 26;
    const std::uint32_t funct = word & 0x3F;
    const std::uint32_t rt = (word >> 16) & 0x1F;
    return (opcode == 0 && funct >= 0x30 && funct <= 0x36) ||
           (opcode == 1 && rt >= 0x08 && rt <= 0x0E);
}

// Redoes addi, add and sub in 64 bits from the current register values; any other word, addiu and
// addu included, gives false.
bool overflows(std::uint32_t word, std::uint32_t rs, std::uint32_t rt) {
    const std::uint32_t opcode = word >> 26;
    const std::uint32_t funct = word & 0x3F;
    // Sign-extends to 64 bits so the sum can't wrap: rs 0x7FFFFFFF with addi 1 gives 2147483648,
    // which is above INT32_MAX.
    const auto a = static_cast<std::int64_t>(static_cast<std::int32_t>(rs));
    std::int64_t r;
    if (opcode == 0x08)
        r = a + static_cast<std::int16_t>(word & 0xFFFF);
    else if (opcode == 0 && funct == 0x20)
        r = a + static_cast<std::int32_t>(rt);
    else if (opcode == 0 && funct == 0x22)
        r = a - static_cast<std::int32_t>(rt);
    else
        return false;
    return r < INT32_MIN || r > INT32_MAX;
}

// Blocks between two looks at the wall clock: a few microseconds of guest code at most.
constexpr std::uint32_t kBlocksPerClockCheck = 1024;

// ORed onto the stub range in set_stubs, so a stub word is hooked in all three views.
constexpr std::uint32_t kKernelCached = 0x80000000u;
constexpr std::uint32_t kKernelUncached = 0xA0000000u;

// Indexed by reg and set_reg without a check, so r has to be 0 to 31.
constexpr int kGprIds[32] = {
    UC_MIPS_REG_0,  UC_MIPS_REG_1,  UC_MIPS_REG_2,  UC_MIPS_REG_3,  UC_MIPS_REG_4,  UC_MIPS_REG_5,
    UC_MIPS_REG_6,  UC_MIPS_REG_7,  UC_MIPS_REG_8,  UC_MIPS_REG_9,  UC_MIPS_REG_10, UC_MIPS_REG_11,
    UC_MIPS_REG_12, UC_MIPS_REG_13, UC_MIPS_REG_14, UC_MIPS_REG_15, UC_MIPS_REG_16, UC_MIPS_REG_17,
    UC_MIPS_REG_18, UC_MIPS_REG_19, UC_MIPS_REG_20, UC_MIPS_REG_21, UC_MIPS_REG_22, UC_MIPS_REG_23,
    UC_MIPS_REG_24, UC_MIPS_REG_25, UC_MIPS_REG_26, UC_MIPS_REG_27, UC_MIPS_REG_28, UC_MIPS_REG_29,
    UC_MIPS_REG_30, UC_MIPS_REG_31};

// A context's registers in one batch: the 32 general registers, hi, lo, pc.
constexpr std::size_t kContextRegs = 35;
// Index i here has to name the register whose slot context_slots puts at index i, because the
// batch calls pair ids and slots by position.
constexpr std::array<int, kContextRegs> context_ids() {
    std::array<int, kContextRegs> ids{};
    for (std::size_t r = 0; r < 32; ++r)
        ids[r] = kGprIds[r];
    ids[32] = UC_MIPS_REG_HI;
    ids[33] = UC_MIPS_REG_LO;
    ids[34] = UC_MIPS_REG_PC;
    return ids;
}
constexpr std::array<int, kContextRegs> kContextIds = context_ids();

// The pointers aim into c. fpr and fcsr are left out, so save leaves them zero and restore never
// writes them.
std::array<void *, kContextRegs> context_slots(CpuContext &c) {
    std::array<void *, kContextRegs> slots{};
    for (std::size_t r = 0; r < 32; ++r)
        slots[r] = &c.gpr[r];
    slots[32] = &c.hi;
    slots[33] = &c.lo;
    slots[34] = &c.pc;
    return slots;
}

} // namespace

void CpuSnapshot::Free::operator()(uc_context *context) const {
    uc_context_free(context);
}

// Hooks with begin 1 and end 0 cover every address in unicorn.
Cpu::Cpu(GuestMemory &memory) : memory_(memory) {
    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc_),
          "open");
    // A constructor that throws gets no destructor call, so the engine handle is closed here
    // before the exception goes on.
    try {
        // The engine works on the host buffer itself: guest stores land in memory.ram() directly,
        // so that buffer must not move while this Cpu lives.
        check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, memory.ram().data()), "map RAM");
        // One buffer, two views: the cached one and the uncached alias the console draws through.
        for (std::uint32_t base : {kVramBase, kVramUncachedBase})
            check(uc_mem_map_ptr(uc_, base, kVramSize, UC_PROT_ALL, memory.vram().data()),
                  "map graphics memory");
        // The handles are dropped; these hooks last until uc_close.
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
        // This hook counts instructions and ends a run when its slice is over.
        check(
            uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&on_block), this, 1, 0),
            "hook blocks");
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

Cpu::~Cpu() {
    uc_close(uc_);
}

// The handler is replaced even when the range is empty; only a non-empty range adds hooks. For
// example, begin 0x1000 and end 0x1100 are hooked at 0x1000-0x10FF, 0x80001000-0x800010FF and
// 0xA0001000-0xA00010FF.
void Cpu::set_stubs(std::uint32_t begin, std::uint32_t end, StubHandler handler) {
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

// A second probe at the same pc adds nothing. The hook covers only pc as given.
void Cpu::probe_at(std::uint32_t pc) {
    if (probes_.contains(pc))
        return;
    uc_hook hook;
    check(
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&on_probe_at), this, pc, pc),
        "probe an address");
    probes_[pc] = hook;
    forget_code(pc, pc + 4); // code translated before has no call to the hook
}

// Removing a pc that has no probe does nothing.
void Cpu::unprobe_at(std::uint32_t pc) {
    const auto found = probes_.find(pc);
    if (found == probes_.end())
        return;
    uc_hook_del(uc_, found->second);
    probes_.erase(found);
    forget_code(pc, pc + 4);
}

// Asking for the current state returns before any translated code is dropped.
void Cpu::probe_every(bool on) {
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
    // Translated code calls the hooks it was translated with: translate it all again. (The
    // emulator's own flush of everything takes seconds; dropping each mapping's code does not.)
    forget_code(kRamBase, kRamEnd);
    for (std::uint32_t base : {kVramBase, kVramUncachedBase})
        forget_code(base, base + kVramSize);
}

// An empty or inverted range does nothing.
void Cpu::forget_code(std::uint32_t begin, std::uint32_t end) {
    if (begin < end)
        check(uc_ctl_remove_cache(uc_, begin, end), "drop translated code");
}

// The value starts at 0, and the read's error is ignored.
std::uint32_t Cpu::status_register() const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, UC_MIPS_REG_CP0_STATUS, &value);
    return value;
}

// Each call adds its own hook, so a store into ranges that overlap is counted once for each hook
// that covers it.
void Cpu::count_stores(std::uint32_t begin, std::uint32_t end) {
    if (begin >= end)
        return;
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&on_store), this,
                      begin, end - 1),
          "hook stores");
}

// A sw followed by an sb gives 2 stores and 5 bytes.
void Cpu::on_store(uc_struct *, int, std::uint64_t, int size, std::int64_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    ++cpu->stores_;
    cpu->stored_bytes_ += static_cast<std::uint64_t>(size);
}

std::uint32_t Cpu::reg(int r) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, kGprIds[r], &value);
    return value;
}

// Writes to $zero are dropped, so it keeps reading 0.
void Cpu::set_reg(int r, std::uint32_t value) {
    if (r != kZero)
        uc_reg_write(uc_, kGprIds[r], &value);
}

// Reads the 35 registers in one engine call instead of 35.
CpuContext Cpu::save() const {
    CpuContext context;
    std::array<void *, kContextRegs> slots = context_slots(context);
    uc_reg_read_batch(uc_, const_cast<int *>(kContextIds.data()), slots.data(), kContextRegs);
    // Whatever the engine reports for register 0, a context always shows it as 0.
    context.gpr[kZero] = 0;
    return context;
}

// Works on a copy so register 0 can be forced to 0 without touching the caller's context.
void Cpu::restore(const CpuContext &context) {
    CpuContext copy = context;
    copy.gpr[kZero] = 0;
    std::array<void *, kContextRegs> slots = context_slots(copy);
    uc_reg_write_batch(uc_, const_cast<int *>(kContextIds.data()), slots.data(), kContextRegs);
}

// Holds the engine's whole context, not just the 35 registers. The unique_ptr owns it from
// allocation on, so it is freed if the save throws.
CpuSnapshot Cpu::snapshot() const {
    CpuSnapshot snapshot;
    uc_context *context = nullptr;
    check(uc_context_alloc(uc_, &context), "allocate a CPU snapshot");
    snapshot.context_.reset(context);
    save(snapshot);
    return snapshot;
}

void Cpu::save(CpuSnapshot &into) const {
    check(uc_context_save(uc_, into.context_.get()), "save the CPU's state");
}

void Cpu::load(const CpuSnapshot &from) {
    check(uc_context_restore(uc_, from.context_.get()), "load the CPU's state");
}

// The flag is set first: run reads it to report Stopped rather than a stop by itself, and the code
// hooks read it to skip any later stub or probe in this run.
void Cpu::stop() {
    stop_requested_ = true;
    uc_emu_stop(uc_);
}

RunOutcome Cpu::run(std::uint32_t pc, Clock::time_point slice_end) {
    stop_requested_ = false;
    probe_stop_ = false;
    preempted_ = false;
    thread_returned_ = false;
    fault_.clear();
    fault_pc_.reset();
    // A block size of 0 makes locate find nothing until the first block hook has run.
    block_start_ = pc;
    block_size_ = 0;
    slice_end_ = slice_end;
    // The first look at the clock comes after 1024 blocks.
    blocks_until_clock_ = kBlocksPerClockCheck;
    // The end address is one no aligned PC can take: only hooks and faults end the run. No
    // emulator timeout either: it starts a thread at every run; the block hook watches the clock.
    const uc_err err = uc_emu_start(uc_, pc, 0xFFFFFFFFull, 0, 0);
    RunOutcome outcome;
    outcome.pc = reg_pc();
    if (preempted_) {
        outcome.kind = RunOutcome::Kind::Preempted;
        // The stopped block has not run, so the thread goes on at its start, not at the engine's
        // pc.
        outcome.pc = block_start_;
        return outcome;
    }
    if (probe_stop_) {
        outcome.kind = RunOutcome::Kind::Probed;
        // The block was counted whole as it began; the rest from pc on has not run.
        if (outcome.pc >= block_start_ && outcome.pc < block_start_ + block_size_)
            instructions_ -= (block_start_ + block_size_ - outcome.pc) / 4;
        return outcome;
    }
    // Checked before the faults: the fetch that ends a thread makes the engine return an error
    // that is not a fault.
    if (thread_returned_) {
        outcome.kind = RunOutcome::Kind::ThreadReturned;
        return outcome;
    }
    // A hook that returns false also makes the engine return an error; the hook's message is more
    // precise, so it wins over err.
    if (!fault_.empty()) {
        outcome.kind = RunOutcome::Kind::Fault;
        outcome.fault = fault_;
        outcome.pc = fault_pc_.value_or(outcome.pc);
        return outcome;
    }
    if (err != UC_ERR_OK) {
        outcome.kind = RunOutcome::Kind::Fault;
        outcome.fault = std::string(uc_strerror(err)) + " at PC " + hex(outcome.pc);
        return outcome;
    }
    // Neither a hook nor stop() asked for the end, so the run is reported as a fault.
    if (!stop_requested_) {
        outcome.kind = RunOutcome::Kind::Fault;
        outcome.fault = "the CPU stopped by itself at PC " + hex(outcome.pc);
        return outcome;
    }
    outcome.kind = RunOutcome::Kind::Stopped;
    return outcome;
}

std::uint32_t Cpu::reg_pc() const {
    std::uint32_t pc = 0;
    uc_reg_read(uc_, UC_MIPS_REG_PC, &pc);
    return pc;
}

// The stub hook: it runs before the stub word executes and passes the handler the physical
// address.
void Cpu::on_code(uc_struct *, std::uint64_t address, std::uint32_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    const auto stub = physical_address(static_cast<std::uint32_t>(address));
    if (cpu->stop_requested_)
        return;
    // This hook came first, so the debugger's probe of a stub is asked here, before the call.
    if ((cpu->every_probe_ || cpu->probes_.contains(static_cast<std::uint32_t>(address))) &&
        cpu->ask_probe(address))
        return;
    cpu->stub_handler_(stub);
}

bool Cpu::in_stubs(std::uint64_t address) const {
    const std::uint32_t a = physical_address(static_cast<std::uint32_t>(address));
    return a >= stub_begin_ && a < stub_end_;
}

// Returns false if no probe is set or the probe lets the instruction go. On true, it sets both
// flags, so run reports Probed and the other hooks on this instruction stand aside.
bool Cpu::ask_probe(std::uint64_t address) {
    if (!probe_ || !probe_(static_cast<std::uint32_t>(address)))
        return false;
    stop_requested_ = true;
    probe_stop_ = true;
    uc_emu_stop(uc_);
    return true;
}

// Skips addresses that another hook already asks about, so the probe is asked once per
// instruction.
void Cpu::on_probe_at(uc_struct *, std::uint64_t address, std::uint32_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    // With every instruction probed, that hook asks; in the stubs, the stubs' hook asks.
    if (cpu->stop_requested_ || cpu->every_probe_ || cpu->in_stubs(address))
        return;
    cpu->ask_probe(address);
}

void Cpu::on_probe_every(uc_struct *, std::uint64_t address, std::uint32_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    if (cpu->stop_requested_ || cpu->in_stubs(address))
        return;
    cpu->ask_probe(address);
}

// Counts the whole block as it begins; run takes back the part that did not run after a probe
// stop. It also records the block for locate and for run's correction.
void Cpu::on_block(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    cpu->block_start_ = static_cast<std::uint32_t>(address);
    cpu->block_size_ = size;
    if (--cpu->blocks_until_clock_ == 0) {
        cpu->blocks_until_clock_ = kBlocksPerClockCheck;
        if (Clock::now() >= cpu->slice_end_ && !cpu->stop_requested_) {
            // Stopping here would resume at the slot and lose its branch, so the check moves to
            // the next block.
            if (cpu->in_delay_slot(static_cast<std::uint32_t>(address))) {
                cpu->blocks_until_clock_ = 1; // the next block, then
            } else {
                // A stop from this hook leaves the block unexecuted: it runs (and counts) when
                // the thread goes on at its start.
                cpu->preempted_ = true;
                uc_emu_stop(uc);
                return;
            }
        }
    }
    cpu->instructions_ += size / 4;
}

// A word before that can't be read counts as no branch.
bool Cpu::in_delay_slot(std::uint32_t address) const {
    // A block may begin in a delay slot (its branch ended the page before); going on there from
    // the pc alone would lose the branch. Any branch just before counts, to be safe.
    const std::optional<std::uint32_t> before = memory_.peek32(address - 4);
    return before && has_delay_slot(*before);
}

// For LastInstruction, a block at 0x2000 of 12 bytes gives 0x2008. The other kinds scan the block
// and work out each word's operands from the current registers. For example, an lw whose effective
// address is 0x3000 matches an access fault at 0x3002, since 2 < 4. An address below begin wraps
// in the unsigned subtraction and never matches.
std::optional<std::uint32_t> Cpu::locate(FaultKind kind, std::uint32_t address) const {
    if (block_size_ == 0)
        return std::nullopt;
    if (kind == FaultKind::LastInstruction)
        return block_start_ + block_size_ - 4;
    for (std::uint32_t pc = block_start_; pc < block_start_ + block_size_; pc += 4) {
        const std::optional<std::uint32_t> code = memory_.peek32(pc);
        // A word that can't be read ends the search without a result.
        if (!code)
            return std::nullopt;
        const std::uint32_t word = *code;
        const std::uint32_t rs = reg((word >> 21) & 31);
        const std::uint32_t rt = reg((word >> 16) & 31);
        const MemoryOp *op = memory_op(word);
        const std::uint32_t ea =
            rs + static_cast<std::uint32_t>(static_cast<std::int16_t>(word & 0xFFFF));
        switch (kind) {
        case FaultKind::Access:
            if (op != nullptr) {
                const std::uint32_t begin = op->may_be_unaligned ? ea & ~3u : ea;
                if (address - begin < op->width)
                    return pc;
            }
            break;
        case FaultKind::Misaligned:
            if (op != nullptr && !op->may_be_unaligned && ea % op->width != 0)
                return pc;
            break;
        case FaultKind::Trap:
            if (is_trap(word))
                return pc;
            break;
        case FaultKind::Overflow:
            if (overflows(word, rs, rt))
                return pc;
            break;
        case FaultKind::LastInstruction:
            break;
        }
    }
    return std::nullopt;
}

// Records fault_pc_ only when the instruction is found; otherwise names the block with its end
// excluded, for example 0x00001000-0x00001008 for 8 bytes.
std::string Cpu::where(FaultKind kind, std::uint32_t address) {
    if (const std::optional<std::uint32_t> pc = locate(kind, address)) {
        fault_pc_ = *pc;
        return "at PC " + hex(*pc);
    }
    return "in the code at " + hex(block_start_) + "-" + hex(block_start_ + block_size_);
}

// Returning false makes the engine end the run with an error, and run reports the flags set here.
bool Cpu::on_invalid(uc_struct *, int type, std::uint64_t address, int size, std::int64_t,
                     void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    if (type == UC_MEM_FETCH_UNMAPPED &&
        physical_address(static_cast<std::uint32_t>(address)) == kThreadReturnAddress) {
        cpu->thread_returned_ = true;
        return false;
    }
    // For a fetch, the faulting pc is the bad address itself, so the block isn't searched.
    if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
        cpu->fault_ = std::string(access_name(type)) + " unmapped address " + hex(address) +
                      " (a jump or return to it) at PC " + hex(address);
        cpu->fault_pc_ = static_cast<std::uint32_t>(address);
        return false;
    }
    cpu->fault_ = std::string(access_name(type)) + " unmapped address " + hex(address) + " (" +
                  std::to_string(size) + " bytes) " +
                  cpu->where(FaultKind::Access, static_cast<std::uint32_t>(address));
    return false;
}

// Every exception ends the run as a fault, syscall and break included, since stubs are reached by
// address. The last table entry with a matching number is used.
void Cpu::on_interrupt(uc_struct *uc, std::uint32_t number, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    const ExceptionInfo *info = nullptr;
    for (const ExceptionInfo &e : kExceptions)
        if (e.number == number)
            info = &e;
    cpu->fault_ = "CPU exception " + std::to_string(number) +
                  (info != nullptr ? std::string(" (") + info->name + ") " +
                                         cpu->where(static_cast<FaultKind>(info->locate))
                                   : std::string(" ") + cpu->where(FaultKind::LastInstruction));
    uc_emu_stop(uc);
}

// The run ends as a fault at the block's last instruction.
bool Cpu::on_bad_instruction(uc_struct *, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    cpu->fault_ = "invalid instruction " + cpu->where(FaultKind::LastInstruction);
    return false;
}

} // namespace zelvo
