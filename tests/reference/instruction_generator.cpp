/*
 * Generates random programs of MIPS-encoded words for running on both the device and the
 * reference. A Builder turns the caller's random function into register numbers, immediates and
 * values weighted toward edge cases. A Generator sorts the instruction table's shared rows into
 * plain, delay-slot and ending groups and emits words until the asked length, recording a fixup
 * for every branch or jump. Once the length is known, finish patches the fixups with forward
 * targets. run then draws the data area and the start state from the same random stream, so one
 * input always gives one program.
 */
#include "tests/reference/instruction_generator.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zelvo::test {

namespace {

// Operands of unusual interest beside random ones.
constexpr std::uint32_t kWordEdges[] = {0,          1,          2,          0x7FFFFFFF, 0x80000000,
                                        0xFFFFFFFF, 0xFFFFFFFE, 0x0000FFFF, 0x00008000, 0xFFFF8000};
constexpr std::uint32_t kImmediateEdges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE};
// Single-precision values the unit treats specially: zeros, infinities, NaNs with the top
// fraction bit set and clear (quiet and signalling on the device, the other way round on the
// reference), subnormals, the largest and smallest normals, exact integers.
constexpr std::uint32_t kFloatEdges[] = {
    0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FBFFFFF, 0x7F800001, 0xFFC00000,
    0x7FC00001, 0x00000001, 0x807FFFFF, 0x007FFFFF, 0x00800000, 0x80800000, 0x7F7FFFFF,
    0xFF7FFFFF, 0x3F800000, 0xBF800000, 0x3FC00000, 0x40490FDB, 0x4B000000, 0x4EFFFFFF,
    0xCF000000, 0x4F000000, 0x3F000000, 0xBF000000, 0x40200000, 0x34000000, 0x0C000000};
// Major opcodes that neither the device nor the reference knows.
constexpr std::uint32_t kReservedOpcodes[] = {0x27, 0x2C, 0x2D, 0x3B};

// Holds only a reference to the random function, so that function must outlive the Builder;
// generate_program keeps both within one call.
class Builder {
  public:
    Builder(const std::function<std::uint32_t()> &random) : random_(random) {}

    // Returns 0 for n of 0 rather than dividing by zero; e.g. a raw draw of 95 with n 30 gives 5.
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : random_() % n; }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    // The array's length N comes from its type, so every entry can be drawn.
    template <class T, std::size_t N> T pick(const T (&values)[N]) { return values[below(N)]; }

    unsigned source() { return below(32); }
    // Any register but the two bases.
    unsigned destination() {
        // Draws 0..29 and moves any draw at or above kNoMemoryBase up by two, so kNoMemoryBase and
        // the number after it are never returned; with kNoMemoryBase at n, a draw of n gives n+2
        // and n-1 stays n-1.
        unsigned r = below(30);
        return r >= static_cast<unsigned>(kNoMemoryBase) ? r + 2 : r;
    }
    std::uint32_t immediate() {
        // Half the time a small signed value from -16 to 16 cut to 16 bits: a draw of 0 gives -16,
        // that is 0xFFF0.
        if (chance(50))
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(below(33)) - 16) & 0xFFFF;
        return chance(50) ? below(0x10000) : pick(kImmediateEdges);
    }
    std::uint32_t word_value() {
        // One draw in four is an edge word, one a small signed value from -32 to 32, and two are
        // raw random words.
        switch (below(4)) {
        case 0:
            return pick(kWordEdges);
        case 1:
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(below(65)) - 32);
        default:
            return random_();
        }
    }
    // Sixty percent of float values are edge patterns, the rest raw random bits.
    std::uint32_t float_value() { return chance(60) ? pick(kFloatEdges) : random_(); }

  private:
    const std::function<std::uint32_t()> &random_;
};

// Field placers for the encoding: rs at bit 21, rt at 16, rd at 11, sa at 6.
constexpr std::uint32_t rs(unsigned r) {
    return r << 21;
}
constexpr std::uint32_t rt(unsigned r) {
    return r << 16;
}
constexpr std::uint32_t rd(unsigned r) {
    return r << 11;
}
constexpr std::uint32_t sa(unsigned r) {
    return r << 6;
}

// A branch or jump whose target is filled in once the program's length is known.
struct Fixup {
    std::size_t at;       // the word to patch
    std::size_t distance; // in words after the delay slot
    // Branch patches a 16-bit word offset, Jump a 26-bit word address, High and Low the lui and
    // ori halves of a register jump's address.
    enum class Kind { Branch, Jump, High, Low } kind;
    // For a register jump this is the jr or jalr position, not the lui or ori being patched, so
    // all three fixups share one target.
    std::size_t branch; // the branch or jump the target is for
};

class Generator {
  public:
    Generator(const std::function<std::uint32_t()> &random) : b_(random) {
        for (const InstructionInfo &row : instruction_table())
            if (shared_with_reference(row)) {
                // Syscall and break form the ending group; rows with a delay slot go to
                // branching_, all others to plain_.
                if (row.op == Op::Syscall || row.op == Op::Break)
                    ending_.push_back(&row);
                else
                    (row.has(insn::Slot) ? branching_ : plain_).push_back(&row);
            }
    }

    Program run(std::size_t length) {
        Program p;
        // A branch or jump appends its delay slot too, so the code can run one to four words past
        // length.
        while (code_.size() < length)
            instruction(false);
        finish();
        p.code = code_;
        p.data.resize(kProgramDataSize);
        // Each data byte is the low byte of a word value.
        for (std::uint8_t &byte : p.data)
            byte = static_cast<std::uint8_t>(b_.word_value());
        CpuContext &c = p.start;
        // r0 is left at zero; the two base registers are then overwritten with the data area and
        // the address with no memory.
        for (unsigned r = 1; r < 32; ++r)
            c.gpr[r] = b_.word_value();
        c.gpr[kDataBase] = kProgramData;
        c.gpr[kNoMemoryBase] = kNoMemory;
        c.hi = b_.word_value();
        c.lo = b_.word_value();
        for (std::uint32_t &f : c.fpr)
            f = b_.float_value();
        // Rounding mode, flags, condition codes, flush-to-zero, now and then enabled
        // exceptions; no cause bits (they would trap as the state is loaded).
        c.fcsr = (b_.below(4)) | (b_.below(32) << 2) | (b_.chance(20) ? b_.below(32) << 7 : 0) |
                 (b_.chance(50) ? 1u << 23 : 0) | (b_.chance(20) ? 1u << 24 : 0) |
                 (b_.below(128) << 25);
        c.pc = kProgramCode;
        return p;
    }

  private:
    // One draw, never drawn again: any input (a fuzzer's bytes, all zeros) makes a program.
    const InstructionInfo &row(bool in_slot) {
        // Exceptions end a program: they come now and then only.
        if (b_.below(1000) < 4)
            return *ending_[b_.below(static_cast<std::uint32_t>(ending_.size()))];
        const auto plain = static_cast<std::uint32_t>(plain_.size());
        // In a delay slot only plain rows are drawn, so no branch sits in a slot; with 100 plain
        // and 20 branching rows outside a slot, i of 105 picks branching_[5].
        const std::uint32_t i =
            b_.below(plain + (in_slot ? 0 : static_cast<std::uint32_t>(branching_.size())));
        return i < plain ? *plain_[i] : *branching_[i - plain];
    }

    void instruction(bool in_slot) {
        // Two percent of words outside slots use a reserved major opcode with random low 26 bits.
        if (!in_slot && b_.chance(2)) {
            code_.push_back(b_.pick(kReservedOpcodes) << 26 | (b_.below(1u << 26)));
            return;
        }
        const InstructionInfo *r = &row(in_slot);
        const std::uint32_t m = r->match;
        switch (r->format) {
        case Format::None:
            emit(m);
            break;
        case Format::Code:
            // A 20-bit code field at bits 6 to 25.
            emit(m | b_.below(1u << 20) << 6);
            break;
        case Format::RdRsRt:
        case Format::RdRtRs:
            emit(m | rd(b_.destination()) | rs(b_.source()) | rt(b_.source()));
            break;
        case Format::RdRtSa:
            emit(m | rd(b_.destination()) | rt(b_.source()) | sa(b_.below(32)));
            break;
        case Format::RsRt:
            emit(m | rs(b_.source()) | rt(b_.source()));
            break;
        case Format::Rd:
            emit(m | rd(b_.destination()));
            break;
        case Format::Rs:
        case Format::RdRs:
            // jr and jalr are emitted as a lui, ori, jump sequence so their target is a known
            // address.
            if (r->op == Op::Jr || r->op == Op::Jalr)
                register_jump(*r);
            else
                emit(m | rs(b_.source()));
            break;
        case Format::RdRt:
            emit(m | rd(b_.destination()) | rt(b_.source()));
            break;
        case Format::RsBranch:
        case Format::RsRtBranch:
            branch(m | rs(b_.source()) | rt(r->format == Format::RsRtBranch ? b_.source() : 0));
            break;
        case Format::CcBranch:
            // The condition code number goes in bits 18 to 20.
            branch(m | b_.below(8) << 18);
            break;
        case Format::Jump:
            jump(m);
            break;
        case Format::RsImm:
            emit(m | rs(b_.source()) | b_.immediate());
            break;
        case Format::RtRsImm:
        case Format::RtRsUimm:
            emit(m | rt(b_.destination()) | rs(b_.source()) | b_.immediate());
            break;
        case Format::RtUimm:
            emit(m | rt(b_.destination()) | b_.immediate());
            break;
        case Format::RtFs:
            // Mfc1 writes rt, so it draws a destination; any other RtFs row reads rt.
            emit(m | rt(r->op == Op::Mfc1 ? b_.destination() : b_.source()) | rd(b_.below(32)));
            break;
        case Format::RtFc:
            // The control register field is always 31.
            emit(m | rt(r->op == Op::Cfc1 ? b_.destination() : b_.source()) | rd(31));
            break;
        case Format::FdFsFt:
        case Format::FdFs:
            emit(m | sa(b_.below(32)) | rd(b_.below(32)) | rt(b_.below(32)));
            break;
        case Format::CcFsFt:
            emit(m | b_.below(16) | b_.below(8) << 8 | rd(b_.below(32)) | rt(b_.below(32)));
            break;
        case Format::Extract: {
            // pos + size never exceeds 32: pos 30 allows size 1 or 2, and the field holds size -
            // 1.
            const std::uint32_t pos = b_.below(32), size = 1 + b_.below(32 - pos);
            emit(m | rt(b_.destination()) | rs(b_.source()) | sa(pos) | rd(size - 1));
            break;
        }
        case Format::Insert: {
            // msb lies in pos..31 and is encoded as it stands.
            const std::uint32_t pos = b_.below(32), msb = pos + b_.below(32 - pos);
            emit(m | rt(b_.destination()) | rs(b_.source()) | sa(pos) | rd(msb));
            break;
        }
        case Format::RtMemory:
        case Format::FtMemory:
        case Format::Prefetch:
            memory(*r);
            break;
        // Never reached: shared_with_reference drops these formats, so row never returns them.
        case Format::Coprocessor:
        case Format::Vector:
            break;
        }
    }

    void emit(std::uint32_t word) { code_.push_back(word); }

    void memory(const InstructionInfo &r) {
        // A width of at least 1 keeps the alignment mask below at all ones for a widthless row.
        const std::uint32_t width = std::max<std::uint32_t>(r.width(), 1);
        // Sc writes its success flag into rt, so it draws a destination like a load.
        const bool stores = r.has(insn::Store) && r.op != Op::Sc;
        unsigned target;
        if (r.format == Format::FtMemory || r.format == Format::Prefetch)
            target = b_.below(32);
        else
            target = stores ? b_.source() : b_.destination();
        unsigned base = kDataBase;
        // Stays at least three bytes short of the area's end, so a four-byte access still fits.
        std::uint32_t offset = b_.below(kProgramDataSize - 3);
        // Aligned, mostly. Always where the reference would not check alignment first, as the
        // architecture does: a store-conditional not of the load-linked address, an access to
        // no memory.
        if (b_.chance(5) && r.op != Op::Sc)
            base = kNoMemoryBase;
        // Pair rows are never forced aligned; width 4 turns offset 0x13 into 0x10.
        if (!r.has(insn::Pair) && (!b_.chance(8) || r.op == Op::Sc || base == kNoMemoryBase))
            offset &= ~(width - 1);
        emit(r.match | rs(base) | rt(target) | (offset & 0xFFFF));
    }

    void branch(std::uint32_t word) {
        // Records where the branch is, then its delay slot is drawn with in_slot set.
        fixups_.push_back({code_.size(), 1 + b_.below(8), Fixup::Kind::Branch, code_.size()});
        emit(word);
        instruction(true);
    }

    void jump(std::uint32_t word) {
        fixups_.push_back({code_.size(), 1 + b_.below(8), Fixup::Kind::Jump, code_.size()});
        emit(word);
        instruction(true);
    }

    // lui r, high; ori r, r, low; jr r (or jalr rd, r); a delay slot.
    void register_jump(const InstructionInfo &r) {
        const unsigned through = b_.destination();
        // The lui is at the current end, the ori one word on, and the jump two words on.
        const std::size_t jump_at = code_.size() + 2;
        const std::size_t distance = 1 + b_.below(8);
        fixups_.push_back({code_.size(), distance, Fixup::Kind::High, jump_at});
        emit(0x3C000000u | rt(through));
        // Nothing branches past the lui into the pair: the jump would go anywhere.
        inside_.push_back(code_.size());
        inside_.push_back(code_.size() + 1);
        fixups_.push_back({code_.size(), distance, Fixup::Kind::Low, jump_at});
        emit(0x34000000u | rs(through) | rt(through));
        unsigned link = b_.destination();
        if (link == through) // jalr rd, rd is unpredictable
            link = through == 0 ? 1 : 0;
        emit(r.match | rs(through) | (r.op == Op::Jalr ? rd(link) : 0));
        instruction(true);
    }

    // Every target forward, at most the program's end.
    void finish() {
        const std::size_t end = code_.size();
        for (const Fixup &f : fixups_) {
            // end is one past the last word, so a capped target leaves the program; branch at 10
            // with distance 3 targets 14.
            std::size_t target = std::min(f.branch + 1 + f.distance, end);
            // Moves past the ori and jump of any register jump so that register holds the full
            // address when it is used.
            while (std::find(inside_.begin(), inside_.end(), target) != inside_.end())
                ++target;
            const std::uint32_t address = kProgramCode + 4 * static_cast<std::uint32_t>(target);
            std::uint32_t &word = code_[f.at];
            switch (f.kind) {
            case Fixup::Kind::Branch:
                // Offset counts from the delay slot: target 14 from branch 10 gives 3.
                word |= static_cast<std::uint32_t>(target - f.branch - 1) & 0xFFFF;
                break;
            case Fixup::Kind::Jump:
                word |= (address >> 2) & 0x03FFFFFF;
                break;
            case Fixup::Kind::High:
                // ori zero-extends, so lui high plus ori low rebuilds the exact address.
                word |= address >> 16;
                break;
            case Fixup::Kind::Low:
                word |= address & 0xFFFF;
                break;
            }
        }
    }

    Builder b_;
    std::vector<const InstructionInfo *> plain_, branching_, ending_;
    std::vector<std::uint32_t> code_;
    std::vector<Fixup> fixups_;
    std::vector<std::size_t> inside_; // where a register jump's target is loaded and used
};

} // namespace

// Rows the reference can also run: not marked Device and not coprocessor or vector formats.
bool shared_with_reference(const InstructionInfo &info) {
    return !info.has(insn::Device) && info.format != Format::Coprocessor &&
           info.format != Format::Vector;
}

Program generate_program(const std::function<std::uint32_t()> &random, std::size_t length) {
    return Generator(random).run(length);
}

std::string Program::listing() const {
    std::string text;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const std::uint32_t pc = kProgramCode + 4 * static_cast<std::uint32_t>(i);
        char line[32];
        // Each line is two spaces, the address, two spaces, the word, two spaces, then the
        // disassembly; 22 characters fit the buffer.
        std::snprintf(line, sizeof line, "  %08X  %08X  ", pc, code[i]);
        text += line + disassemble(code[i], pc) + "\n";
    }
    return text;
}

} // namespace zelvo::test
