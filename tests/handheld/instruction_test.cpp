// What the reference emulator cannot check, checked against the architecture manuals'
// definitions: the device's own instructions (clz, clo, max, min, the multiply-accumulates,
// bitrev, wsbw, with their encodings), division by zero as the device's divider leaves it, the
// floating-point unit's rounding in each mode and its exceptions, the faults named by what
// raised them, and the disassembly the same table gives.
#include "handheld/cpu/fpu.h"
#include "handheld/cpu/instruction.h"
#include "handheld/cpu/interpreter.h"
#include "tests/support/mips_encoding.h"
#include "tests/support/test_core.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

using mips::bshfl;
using mips::special;

constexpr std::uint32_t kCode = 0x08900000;
constexpr std::uint32_t kJrRa = 0x03E00008;
constexpr int kS0 = 16, kS1 = 17, kS2 = 18;

// One instruction run from a given state: s0 and s1 in, s2 (or hi and lo) out.
struct IntegerCase {
    const char *name;
    std::uint32_t word;
    std::uint32_t s0, s1;
    std::uint64_t hilo_in; // hi:lo before
    std::uint32_t s2;      // after
    std::uint64_t hilo;    // hi:lo after
};

const IntegerCase kIntegerCases[] = {
    {"ClzOfZero", special(kS0, 0, kS2, 0, 0x16), 0, 0, 0, 32, 0},
    {"ClzOfOne", special(kS0, 0, kS2, 0, 0x16), 1, 0, 0, 31, 0},
    {"ClzOfTopBit", special(kS0, 0, kS2, 0, 0x16), 0x80000000, 0, 0, 0, 0},
    {"ClzOfBit16", special(kS0, 0, kS2, 0, 0x16), 0x00010000, 0, 0, 15, 0},
    {"CloOfAllOnes", special(kS0, 0, kS2, 0, 0x17), 0xFFFFFFFF, 0, 0, 32, 0},
    {"CloOfZero", special(kS0, 0, kS2, 0, 0x17), 0, 0, 0, 0, 0},
    {"CloOfSixteen", special(kS0, 0, kS2, 0, 0x17), 0xFFFF7FFF, 0, 0, 16, 0},
    {"MaxIsSigned", special(kS0, kS1, kS2, 0, 0x2C), 0xFFFFFFFF, 1, 0, 1, 0},
    {"MaxOfExtremes", special(kS0, kS1, kS2, 0, 0x2C), 0x80000000, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0},
    {"MinIsSigned", special(kS0, kS1, kS2, 0, 0x2D), 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, 0},
    {"MaddSigned", special(kS0, kS1, 0, 0, 0x1C), 0xFFFFFFFF, 1, 1, 0, 0},
    {"MaddWraps", special(kS0, kS1, 0, 0, 0x1C), 1, 1, 0x7FFFFFFFFFFFFFFF, 0, 0x8000000000000000},
    {"MadduUnsigned", special(kS0, kS1, 0, 0, 0x1D), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0,
     0xFFFFFFFE00000001},
    {"MsubSigned", special(kS0, kS1, 0, 0, 0x2E), 2, 3, 0, 0, 0xFFFFFFFFFFFFFFFA},
    {"MsubuUnsigned", special(kS0, kS1, 0, 0, 0x2F), 0xFFFFFFFF, 2, 0, 0, 0xFFFFFFFE00000002},
    {"BitrevOfOne", bshfl(kS0, kS2, 0x14), 1, 0, 0, 0x80000000, 0},
    {"BitrevOfPattern", bshfl(kS0, kS2, 0x14), 0x12345678, 0, 0, 0x1E6A2C48, 0},
    {"WsbwSwapsTheWord", bshfl(kS0, kS2, 0x03), 0x12345678, 0, 0, 0x78563412, 0},
    // Division by zero leaves what the device's divider leaves: a quotient of all ones (1 for a
    // negative dividend) in lo, the dividend in hi.
    {"DivByZero", special(kS0, kS1, 0, 0, 0x1A), 5, 0, 0, 0, 0x00000005FFFFFFFF},
    {"DivNegativeByZero", special(kS0, kS1, 0, 0, 0x1A), 0xFFFFFFFB, 0, 0, 0, 0xFFFFFFFB00000001},
    {"DivuByZero", special(kS0, kS1, 0, 0, 0x1B), 0xFFFFFFFB, 0, 0, 0, 0xFFFFFFFBFFFFFFFF},
    {"DivOverflows", special(kS0, kS1, 0, 0, 0x1A), 0x80000000, 0xFFFFFFFF, 0, 0,
     0x0000000080000000},
};

class CpuProgram : public testing::Test {
  protected:
    CpuProgram() = default;
    RunOutcome run(const std::vector<std::uint32_t> &words, const CpuContext &start) {
        for (std::size_t i = 0; i < words.size(); ++i)
            memory_.write32(kCode + 4 * static_cast<std::uint32_t>(i), words[i]);
        memory_.write32(kCode + 4 * static_cast<std::uint32_t>(words.size()), kJrRa);
        CpuContext c = start;
        c.gpr[kRa] = kThreadReturnAddress;
        cpu_.restore(c);
        return cpu_.run(kCode);
    }
    GuestMemory memory_;
    std::unique_ptr<Interpreter> core_ = test::make_test_core(memory_);
    Interpreter &cpu_ = *core_;
};

class DeviceInstruction : public CpuProgram, public testing::WithParamInterface<IntegerCase> {};

TEST_P(DeviceInstruction, DoesWhatTheManualSays) {
    const IntegerCase &c = GetParam();
    CpuContext start;
    start.gpr[kS0] = c.s0;
    start.gpr[kS1] = c.s1;
    start.hi = static_cast<std::uint32_t>(c.hilo_in >> 32);
    start.lo = static_cast<std::uint32_t>(c.hilo_in);
    const RunOutcome outcome = run({c.word}, start);
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
    const CpuContext end = cpu_.save();
    EXPECT_EQ(end.gpr[kS2], c.s2) << disassemble(c.word, kCode);
    EXPECT_EQ((std::uint64_t{end.hi} << 32) | end.lo, c.hilo) << disassemble(c.word, kCode);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceInstruction, testing::ValuesIn(kIntegerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Faults named by what raised them.
struct FaultCase {
    const char *name;
    std::vector<std::uint32_t> words;
    CpuException kind;
    const char *says;
};

const FaultCase kFaultCases[] = {
    {"VectorUnitLoad",
     {0xD8000000},
     CpuException::ReservedInstruction,
     "(reserved instruction) at PC 0x08900000: lv.q, an instruction of the vector unit, which is "
     "not emulated"},
    {"VectorUnitNop",
     {0x00000000, 0xFFFF0000},
     CpuException::ReservedInstruction,
     "at PC 0x08900004: vnop/vsync/vflush, an instruction of the vector unit"},
    {"KernelCoprocessor",
     {0x40026000 /* mfc0 v0, $12 */},
     CpuException::CoprocessorUnusable,
     "CPU exception 19 (coprocessor unusable) at PC 0x08900000"},
    {"BranchInADelaySlot",
     {0x10000002, 0x10000002},
     CpuException::ReservedInstruction,
     "at PC 0x08900004: beq $zero, $zero, 0x08900010, a branch in a delay slot (in the delay slot "
     "of the branch at 0x08900000)"},
    {"BitFieldOutsideTheWord",
     {0x7E02C9C0 /* ext v0, s0, 7, 26 */},
     CpuException::ReservedInstruction,
     "a bit field outside the word"},
    {"ReservedWord",
     {0xEC000000},
     CpuException::ReservedInstruction,
     "(reserved instruction) at PC 0x08900000: the word 0xEC000000 is no instruction"},
    {"OverflowInADelaySlot",
     {0x10000002, 0x02118020 /* add s0, s0, s1 */},
     CpuException::Overflow,
     "(integer overflow) at PC 0x08900004 (in the delay slot"},
    {"KernelSpaceLoad",
     {0x8E020000 /* lw v0, 0(s0) */},
     CpuException::AddressLoad,
     "load from 0xC0000000, outside user space"},
};

class NamedFault : public CpuProgram, public testing::WithParamInterface<FaultCase> {};

TEST_P(NamedFault, SaysWhatRaisedIt) {
    const FaultCase &c = GetParam();
    CpuContext start;
    start.gpr[kS0] = c.kind == CpuException::AddressLoad ? 0xC0000000 : 0x7FFFFFFF;
    start.gpr[kS1] = 1;
    const RunOutcome outcome = run(c.words, start);
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::Fault);
    EXPECT_EQ(outcome.exception, c.kind);
    EXPECT_NE(outcome.fault.find(c.says), std::string::npos) << outcome.fault;
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedFault, testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A fault in a delay slot stops the thread at its branch, as the device's EPC says, with the
// delay-slot bit in the cause register; the branch's link is already written.
TEST_F(CpuProgram, AFaultInADelaySlotStandsAtItsBranch) {
    CpuContext start;
    start.gpr[kS0] = 0x7FFFFFFF;
    start.gpr[kS1] = 1;
    const RunOutcome outcome = run({0x00000000, 0x0E240010 /* jal */, 0x02118020}, start);
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::Fault);
    EXPECT_EQ(outcome.pc, kCode + 4);
    EXPECT_EQ(outcome.cause, 0x80000000u | 12u << 2);
    EXPECT_EQ(cpu_.reg(kRa), kCode + 12);
}

// The floating-point unit, operation by operation: inputs' and results' bits, FCSR before, the
// exceptions raised.
// Load-linked and store-conditional: the sc stores (and sets its register to 1) when it goes to
// the ll's address and the word is still the one the ll read. Every sc ends the link, whether it
// stored or not and wherever it went (the architecture leaves an sc to another address
// unpredictable; its later releases, and cores of one processor, end the link): an sc after it
// fails until the next ll.
struct LinkCase {
    const char *name;
    std::vector<std::uint32_t> words; // s0 points at the word, s1 and s2 are stored
    std::uint32_t s1, s2;             // after
    std::uint32_t word;               // the word at s0 after, 0x11111111 before
};

const LinkCase kLinkCases[] = {
    {"ScStores", {mips::ll(kS2, 0, kS0), mips::sc(kS1, 0, kS0)}, 1, 0x11111111, 0xAAAAAAAA},
    {"ScWithoutLlFails", {mips::sc(kS1, 0, kS0)}, 0, 0xBBBBBBBB, 0x11111111},
    {"ScAfterTheWordChangedFails",
     {mips::ll(kS2, 0, kS0), mips::sw(kS1, 0, kS0), mips::sc(kS1, 0, kS0)},
     0,
     0x11111111,
     0xAAAAAAAA},
    {"ScElsewhereEndsTheLink",
     {mips::ll(kS2, 0, kS0), mips::sc(kS1, 8, kS0), mips::sc(kS2, 0, kS0)},
     0,
     0,
     0x11111111},
    {"ASecondScFails",
     {mips::ll(kS2, 0, kS0), mips::sc(kS1, 0, kS0), mips::sc(kS2, 0, kS0)},
     1,
     0,
     0xAAAAAAAA},
    {"AnLlAfterAnScLinksAgain",
     {mips::ll(kS2, 0, kS0), mips::sc(kS1, 8, kS0), mips::ll(kS1, 0, kS0), mips::sc(kS2, 0, kS0)},
     0x11111111,
     1,
     0x11111111},
};

class LinkedStore : public CpuProgram, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedStore, EverySCEndsTheLink) {
    const LinkCase &c = GetParam();
    constexpr std::uint32_t kWord = 0x08A00000;
    memory_.write32(kWord, 0x11111111);
    memory_.write32(kWord + 8, 0x22222222);
    CpuContext start;
    start.gpr[kS0] = kWord;
    start.gpr[kS1] = 0xAAAAAAAA;
    start.gpr[kS2] = 0xBBBBBBBB;
    const RunOutcome outcome = run(c.words, start);
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
    EXPECT_EQ(cpu_.reg(kS1), c.s1);
    EXPECT_EQ(cpu_.reg(kS2), c.s2);
    EXPECT_EQ(*memory_.peek32(kWord), c.word);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkedStore, testing::ValuesIn(kLinkCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct FpuCase {
    const char *name;
    fpu::Outcome (*operation)(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b);
    std::uint32_t fcsr;
    std::uint32_t a, b;
    std::uint32_t bits;
    std::uint32_t raised;
};

fpu::Outcome add(std::uint32_t f, std::uint32_t a, std::uint32_t b) {
    return fpu::add(f, a, b);
}
fpu::Outcome sub(std::uint32_t f, std::uint32_t a, std::uint32_t b) {
    return fpu::sub(f, a, b);
}
fpu::Outcome mul(std::uint32_t f, std::uint32_t a, std::uint32_t b) {
    return fpu::mul(f, a, b);
}
fpu::Outcome div(std::uint32_t f, std::uint32_t a, std::uint32_t b) {
    return fpu::div(f, a, b);
}
fpu::Outcome sqrt(std::uint32_t f, std::uint32_t a, std::uint32_t) {
    return fpu::sqrt(f, a);
}
fpu::Outcome cvt_s_w(std::uint32_t f, std::uint32_t a, std::uint32_t) {
    return fpu::from_word(f, a);
}
template <fpu::Rounding mode> fpu::Outcome to_word(std::uint32_t, std::uint32_t a, std::uint32_t) {
    return fpu::to_word(a, mode);
}

constexpr std::uint32_t kNearest = 0, kTowardZero = 1, kUp = 2, kDown = 3;
constexpr std::uint32_t kOne = 0x3F800000, kThree = 0x40400000, kMinusOne = 0xBF800000;
using fpu::kDivideByZero;
using fpu::kInexact;
using fpu::kInvalid;
using fpu::kOverflow;
using fpu::kUnderflow;

const FpuCase kFpuCases[] = {
    // One plus half its last place: a tie, to even when nearest, up only rounding up.
    {"TieToEven", add, kNearest, kOne, 0x33800000, 0x3F800000, kInexact},
    {"TieRoundedUp", add, kUp, kOne, 0x33800000, 0x3F800001, kInexact},
    {"TieRoundedDown", add, kDown, kOne, 0x33800000, 0x3F800000, kInexact},
    // A third in each mode, and minus a third.
    {"ThirdNearest", div, kNearest, kOne, kThree, 0x3EAAAAAB, kInexact},
    {"ThirdTowardZero", div, kTowardZero, kOne, kThree, 0x3EAAAAAA, kInexact},
    {"ThirdUp", div, kUp, kOne, kThree, 0x3EAAAAAB, kInexact},
    {"ThirdDown", div, kDown, kOne, kThree, 0x3EAAAAAA, kInexact},
    {"MinusThirdUp", div, kUp, kMinusOne, kThree, 0xBEAAAAAA, kInexact},
    {"MinusThirdDown", div, kDown, kMinusOne, kThree, 0xBEAAAAAB, kInexact},
    // Overflow: infinity, or the largest finite number where the mode rounds toward it.
    {"OverflowNearest", mul, kNearest, 0x7F7FFFFF, 0x40000000, 0x7F800000, kOverflow | kInexact},
    {"OverflowTowardZero", mul, kTowardZero, 0x7F7FFFFF, 0x40000000, 0x7F7FFFFF,
     kOverflow | kInexact},
    {"NegativeOverflowUp", mul, kUp, 0xFF7FFFFF, 0x40000000, 0xFF7FFFFF, kOverflow | kInexact},
    // Subnormal results: exact ones raise nothing, inexact ones underflow; FS flushes them.
    {"ExactSubnormal", mul, kNearest, 0x00800000, 0x3F000000, 0x00400000, 0},
    {"InexactSubnormal", mul, kNearest, 0x00800001, 0x3E800000, 0x00200000, kUnderflow | kInexact},
    {"FlushedToZero", mul, kNearest | fpu::kFlushToZero, 0x80800000, 0x3F000000, 0x80000000, 0},
    // Exact zero sums: +0, but -0 rounding down.
    {"ZeroSumNearest", add, kNearest, kOne, kMinusOne, 0x00000000, 0},
    {"ZeroSumDown", sub, kDown, kOne, kOne, 0x80000000, 0},
    // Invalid operations give the device's default NaN, 0x7FC00000; a quiet NaN (its top
    // fraction bit set, as on the device) goes through; a signalling one is invalid.
    {"ZeroOverZero", div, kNearest, 0, 0, 0x7FC00000, kInvalid},
    {"OneOverZero", div, kNearest, kOne, 0x80000000, 0xFF800000, kDivideByZero},
    {"InfinityMinusInfinity", sub, kNearest, 0x7F800000, 0x7F800000, 0x7FC00000, kInvalid},
    {"SquareRootOfMinusOne", sqrt, kNearest, kMinusOne, 0, 0x7FC00000, kInvalid},
    {"SquareRootOfMinusZero", sqrt, kNearest, 0x80000000, 0, 0x80000000, 0},
    {"QuietNanGoesThrough", add, kNearest, 0x7FC00123, kOne, 0x7FC00123, 0},
    {"NegativeQuietNanGoesThrough", sub, kNearest, kOne, 0xFFC00001, 0xFFC00001, 0},
    {"SignallingNanIsInvalid", mul, kNearest, kOne, 0x7F800001, 0x7FC00000, kInvalid},
    {"SignallingNanBeforeAQuietOne", add, kNearest, 0x7FC00001, 0x7FBFFFFF, 0x7FC00000, kInvalid},
    // 0 x infinity, as the device gives it: +NaN 0x7FC00000 whatever the signs, the order, the
    // rounding mode or FS.
    {"ZeroTimesInfinity", mul, kNearest, 0, 0x7F800000, 0x7FC00000, kInvalid},
    {"InfinityTimesZero", mul, kNearest, 0x7F800000, 0, 0x7FC00000, kInvalid},
    {"MinusZeroTimesInfinity", mul, kUp, 0x80000000, 0x7F800000, 0x7FC00000, kInvalid},
    {"ZeroTimesMinusInfinity", mul, kDown, 0, 0xFF800000, 0x7FC00000, kInvalid},
    {"MinusInfinityTimesMinusZero", mul, kTowardZero | fpu::kFlushToZero, 0xFF800000, 0x80000000,
     0x7FC00000, kInvalid},
    // Conversions.
    {"WordToSingleRounds", cvt_s_w, kTowardZero, 0x7FFFFFFF, 0, 0x4EFFFFFF, kInexact},
    {"HalfToEvenDown", to_word<fpu::Rounding::Nearest>, 0, 0x40200000 /* 2.5 */, 0, 2, kInexact},
    {"HalfToEvenUp", to_word<fpu::Rounding::Nearest>, 0, 0x40600000 /* 3.5 */, 0, 4, kInexact},
    {"TruncateNegative", to_word<fpu::Rounding::TowardZero>, 0, 0xC02CCCCD /* -2.7 */, 0,
     0xFFFFFFFE, kInexact},
    {"CeilNegative", to_word<fpu::Rounding::Up>, 0, 0xC02CCCCD, 0, 0xFFFFFFFE, kInexact},
    {"FloorNegative", to_word<fpu::Rounding::Down>, 0, 0xC02CCCCD, 0, 0xFFFFFFFD, kInexact},
    // A value no word holds, as the device converts it: 0x7FFFFFFF above the range, for
    // +infinity and for NaNs; 0x80000000 below it and for -infinity.
    {"WordTooLarge", to_word<fpu::Rounding::Nearest>, 0, 0x4F400000 /* 3e9 */, 0, 0x7FFFFFFF,
     kInvalid},
    {"WordTooSmall", to_word<fpu::Rounding::TowardZero>, 0, 0xCF400000 /* -3e9 */, 0, 0x80000000,
     kInvalid},
    {"WordOfPlusInfinity", to_word<fpu::Rounding::Up>, 0, 0x7F800000, 0, 0x7FFFFFFF, kInvalid},
    {"WordOfMinusInfinity", to_word<fpu::Rounding::Nearest>, 0, 0xFF800000, 0, 0x80000000,
     kInvalid},
    {"WordOfMinusInfinityDown", to_word<fpu::Rounding::Down>, 0, 0xFF800000, 0, 0x80000000,
     kInvalid},
    {"WordOfQuietNan", to_word<fpu::Rounding::TowardZero>, 0, 0x7FC00000, 0, 0x7FFFFFFF, kInvalid},
    {"WordOfNegativeNan", to_word<fpu::Rounding::Down>, 0, 0xFF800001, 0, 0x7FFFFFFF, kInvalid},
    // The smallest word is exact; just below it is not a word.
    {"SmallestWord", to_word<fpu::Rounding::Nearest>, 0, 0xCF000000 /* -2^31 */, 0, 0x80000000, 0},
};

class FloatingPoint : public testing::TestWithParam<FpuCase> {};

TEST_P(FloatingPoint, RoundsAndRaisesAsIeeeSays) {
    const FpuCase &c = GetParam();
    const fpu::Outcome outcome = c.operation(c.fcsr, c.a, c.b);
    EXPECT_EQ(outcome.bits, c.bits) << std::hex << outcome.bits;
    EXPECT_EQ(outcome.raised, c.raised);
}

INSTANTIATE_TEST_SUITE_P(Cases, FloatingPoint, testing::ValuesIn(kFpuCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct CompareCase {
    const char *name;
    std::uint32_t a, b;
    unsigned condition;
    bool holds;
    std::uint32_t raised;
};

const CompareCase kCompareCases[] = {
    {"LessThan", kOne, kThree, 12 /* lt */, true, 0},
    {"ZerosAreEqual", 0, 0x80000000, 2 /* eq */, true, 0},
    {"QuietNanIsUnorderedQuietly", 0x7FC00000, kOne, 1 /* un */, true, 0},
    {"QuietNanSignalsInSignallingCompare", 0x7FC00001, kOne, 12 /* lt */, false, kInvalid},
    {"SignallingNanSignalsAlways", 0x7F800001, kOne, 2 /* eq */, false, kInvalid},
    {"UnorderedOrLess", 0xFFC00000, kOne, 5 /* ult */, true, 0},
};

class Comparison : public testing::TestWithParam<CompareCase> {};

TEST_P(Comparison, HoldsAndSignalsAsIeeeSays) {
    const CompareCase &c = GetParam();
    const fpu::Comparison result = fpu::compare(c.a, c.b, c.condition);
    EXPECT_EQ(result.condition, c.holds);
    EXPECT_EQ(result.raised, c.raised);
}

INSTANTIATE_TEST_SUITE_P(Cases, Comparison, testing::ValuesIn(kCompareCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The five conversions to a word, run as instructions ($f2 from $f0, FCSR's mode for cvt.w.s):
// the device's words for the infinities and a NaN, whatever the rounding.
TEST_F(CpuProgram, ConversionsGiveTheDevicesWordsForInfinitiesAndNans) {
    const std::uint32_t kConversions[] = {0x460000A4 /* cvt.w.s */, 0x4600008C /* round.w.s */,
                                          0x4600008D /* trunc.w.s */, 0x4600008E /* ceil.w.s */,
                                          0x4600008F /* floor.w.s */};
    const std::pair<std::uint32_t, std::uint32_t> kValues[] = {
        {0x7F800000, 0x7FFFFFFF}, {0xFF800000, 0x80000000}, {0x7FC00000, 0x7FFFFFFF}};
    for (const std::uint32_t word : kConversions)
        for (const auto &[value, expected] : kValues)
            for (std::uint32_t mode = 0; mode < 4; ++mode) {
                CpuContext start;
                start.fpr[0] = value;
                start.fcsr = mode;
                ASSERT_EQ(run({word}, start).kind, RunOutcome::Kind::ThreadReturned);
                EXPECT_EQ(cpu_.save().fpr[2], expected)
                    << disassemble(word, kCode) << " of " << std::hex << value << ", mode " << mode;
            }
}

// An enabled exception traps: the operation's destination keeps its value, FCSR's cause says
// why, its flags do not take it.
TEST_F(CpuProgram, AnEnabledFloatingPointExceptionTraps) {
    CpuContext start;
    start.fpr[2] = 0x12345678;
    start.fcsr = fpu::kInvalid << fpu::kEnablesShift;
    const RunOutcome outcome = run({0x46000083 /* div.s $f2, $f0, $f0 */}, start);
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::Fault);
    EXPECT_EQ(outcome.exception, CpuException::FloatingPoint);
    const CpuContext end = cpu_.save();
    EXPECT_EQ(end.fpr[2], 0x12345678u);
    EXPECT_EQ(end.fcsr, start.fcsr | fpu::kInvalid << fpu::kCauseShift);
}

struct Listing {
    std::uint32_t word;
    const char *text;
};

const Listing kListings[] = {
    {0x00000000, "nop"},
    {0x27BDFFE0, "addiu $sp, $sp, -32"},
    {0x8FBF001C, "lw $ra, 28($sp)"},
    {0x3C020890, "lui $v0, 0x890"},
    {0x10400003, "beq $v0, $zero, 0x08900010"},
    {0x0E240010, "jal 0x08900040"},
    {0x03E00008, "jr $ra"},
    {0x0000000C, "syscall"},
    {0x7C0BA420, "seb $s4, $t3"},
    {0x7E0289C0, "ext $v0, $s0, 7, 18"},
    {0x46000083, "div.s $f2, $f0, $f0"},
    {0x4600103C, "c.lt.s $f2, $f0"},
    {0x45010003, "bc1t 0x08900010"},
    {0x00A4102C, "max $v0, $a1, $a0"},
    {0xD8000000, "lv.q (vector unit, 0xD8000000)"},
    {0xEC000000, ".word 0xEC000000 (reserved)"},
};

TEST(Disassembly, WritesWhatAnAssemblerReads) {
    for (const Listing &l : kListings)
        EXPECT_EQ(disassemble(l.word, kCode), l.text) << std::hex << l.word;
}

// The table decodes every row's own encoding back to that row.
TEST(InstructionTable, EveryRowDecodesToItself) {
    for (const InstructionInfo &row : instruction_table())
        EXPECT_EQ(decode(row.match).op, row.op) << row.mnemonic;
}

} // namespace
} // namespace zelvo
