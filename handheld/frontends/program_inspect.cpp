/*
 * Prints the package part of an inspection report, then the module report for the program's
 * module. A program that did not come from a package yields only the module report, because
 * write_package_inspection returns at once when there is no package.
 */
#include "handheld/frontends/program_inspect.h"

#include "handheld/frontends/inspect.h"
#include "tools/text/printable.h"

#include <cstdio>

namespace zelvo {

void write_package_inspection(std::ostream &out, const Program &program) {
    // No package means nothing to print here; the caller still writes the module report.
    if (!program.package)
        return;
    const pbp::Package &package = *program.package;
    const auto offsets = package.offsets();
    const std::optional<std::string> title = package.param_sfo().string_value("TITLE");
    out << "package " << printable(program.file.string()) << ", " << package.size() << " bytes\n"
        << "  title      " << (title ? printable_quoted(*title) : std::string("(none)")) << "\n"
        << "parts:\n";
    // Each index 0 to part_count - 1 is cast to a Part, and the same index picks that part's entry
    // in offsets.
    for (std::size_t i = 0; i < pbp::part_count; ++i) {
        const auto part = static_cast<pbp::Part>(i);
        char line[96];
        std::snprintf(line, sizeof line, "  %-10s at 0x%08X %8zu bytes%s\n",
                      std::string(pbp::part_name(part)).c_str(), offsets[i],
                      package.part(part).size(), package.part(part).empty() ? " (absent)" : "");
        out << line;
    }
    out << "PARAM.SFO:\n";
    for (const pbp::SfoEntry &entry : package.param_sfo().entries())
        out << "  " << pbp::to_text(entry) << "\n";
    // This heading closes the package section, so the module report that write_program_inspection
    // writes next reads as DATA.PSP's contents.
    out << "DATA.PSP:\n";
}

void write_program_inspection(std::ostream &out, const Program &program) {
    write_package_inspection(out, program);
    write_inspection(out, program.module);
}

} // namespace zelvo
