/*
 * Builds, once, the target.xml text that gdb reads through qXfer. It holds three features: a MIPS
 * cpu feature with r0 to r31, lo, hi and pc; a cp0 feature with status, badvaddr and cause; and an
 * fpu feature with f0 to f31, fcsr and fir. Every register is 32 bits wide and numbered from
 * RegisterNumber.
 */
#include "handheld/debug/target_description.h"

#include <string>

namespace zelvo::gdb {

namespace {

// Extra attributes follow the number after a space: reg("pc", 37, "type=\"code_ptr\"") gives <reg
// name="pc" bitsize="32" regnum="37" type="code_ptr"/> and a newline.
std::string reg(std::string_view name, int number, std::string_view extra = {}) {
    std::string line = "    <reg name=\"";
    line += name;
    line += "\" bitsize=\"32\" regnum=\"" + std::to_string(number) + "\"";
    if (!extra.empty()) {
        line += ' ';
        line += extra;
    }
    return line + "/>\n";
}

std::string make_target_xml() {
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                      "<target version=\"1.0\">\n"
                      "  <architecture>mips</architecture>\n"
                      "  <feature name=\"org.gnu.gdb.mips.cpu\">\n";
    for (int r = 0; r < 32; ++r)
        xml += reg("r" + std::to_string(r), r);
    xml += reg("lo", kRegLo) + reg("hi", kRegHi) + reg("pc", kRegPc, "type=\"code_ptr\"");
    xml += "  </feature>\n  <feature name=\"org.gnu.gdb.mips.cp0\">\n";
    xml += reg("status", kRegSr) + reg("badvaddr", kRegBad, "type=\"data_ptr\"") +
           reg("cause", kRegCause);
    xml += "  </feature>\n  <feature name=\"org.gnu.gdb.mips.fpu\">\n";
    // The floating-point registers are numbered from kRegF0, so f0 is 38 and f31 is 69, leaving 70
    // and 71 for fcsr and fir.
    for (int f = 0; f < 32; ++f)
        xml += reg("f" + std::to_string(f), kRegF0 + f, "type=\"ieee_single\"");
    xml += reg("fcsr", kRegFcsr, "group=\"float\"") + reg("fir", kRegFir, "group=\"float\"");
    xml += "  </feature>\n</target>\n";
    return xml;
}

} // namespace

std::string_view target_xml() {
    // The static is initialized on the first call only, even with concurrent callers, so the
    // returned view stays valid for the rest of the program.
    static const std::string xml = make_target_xml();
    return xml;
}

} // namespace zelvo::gdb
