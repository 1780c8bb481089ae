/*
 * Writes a readable report of a loaded module file to a stream: the module record's fields and
 * image bounds, each exported library with its entries, each imported library with its functions,
 * and then the named sections. Every name taken from the file passes through printable or
 * printable_quoted before it is written. Each imported function is looked up by library name and
 * NID, once for a name to print and once in the service table to mark those find_service does not
 * find as not bound.
 */
#include "handheld/frontends/inspect.h"

#include "handheld/services/service_table.h"
#include "tools/text/printable.h"

#include <cstdio>

namespace zelvo {

namespace {
std::string hex(std::uint32_t v) {
    return show_hex(v);
}
// Four zero-padded hex digits after 0x, so 0x12 prints as "0x0012"; the widest value, 0xFFFF,
// needs six characters plus the terminator, which fits the 8-byte buffer.
std::string hex16(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}
} // namespace

void write_inspection(std::ostream &out, const ModuleFile &m) {
    const ModuleRecord &r = m.record;
    // The version fields are widened to int so the stream prints them as numbers even if they are
    // character-sized types.
    out << "module record at " << hex(r.address) << "\n"
        << "  name       " << printable_quoted(r.name) << "\n"
        << "  version    " << int{r.version_major} << "." << int{r.version_minor} << "\n"
        << "  attribute  " << hex16(r.attribute)
        << (m.kernel_mode() ? " (kernel mode)" : " (user mode)") << "\n"
        << "  gp         " << hex(r.gp) << "\n"
        << "  exports    " << hex(r.ent_top) << "-" << hex(r.ent_end) << "\n"
        << "  imports    " << hex(r.stub_top) << "-" << hex(r.stub_end) << "\n"
        << "image " << hex(m.image_begin) << "-" << hex(m.image_end) << ", ELF entry "
        << hex(m.elf_entry) << ", start entry " << hex(m.start_entry) << "\n";

    out << "exports:\n";
    for (const ModuleExport &lib : m.exports) {
        // A library with an empty name holds the module's own system entries rather than a named
        // library.
        out << "  " << (lib.name.empty() ? "(module's system entries)" : printable(lib.name))
            << " version " << hex16(lib.version) << " attribute " << hex16(lib.attribute) << "\n";
        for (const ExportEntry &e : lib.entries) {
            // Two special NIDs are labelled, so the start entry and the module record stand out
            // among the other exports.
            const char *what = e.nid == kStartEntryNid   ? " (start entry)"
                               : e.nid == kModuleInfoNid ? " (module record)"
                                                         : "";
            out << "    " << (e.variable ? "variable " : "function ") << hex(e.nid) << " at "
                << hex(e.address) << what << "\n";
        }
    }

    out << "imports:\n";
    for (const ModuleImport &lib : m.imports) {
        out << "  " << printable(lib.name) << " version " << hex16(lib.version) << " attribute "
            << hex16(lib.attribute) << ", " << lib.functions.size() << " functions\n";
        for (const ImportedFunction &f : lib.functions) {
            // function_name gives an empty view for an unknown NID; the view is copied into a
            // std::string for snprintf because a string_view need not end in a terminator, and
            // that temporary lives until the call ends.
            const std::string_view name = function_name(lib.name, f.nid);
            char line[160];
            std::snprintf(line, sizeof line, "    %-32s %s stub %s%s\n",
                          name.empty() ? "(unknown NID)" : std::string(name).c_str(),
                          hex(f.nid).c_str(), hex(f.stub).c_str(),
                          find_service(lib.name, f.nid) ? "" : "  not bound");
            out << line;
        }
    }

    out << "sections:\n";
    for (const Section &s : m.sections) {
        // Sections without a name are left out of the listing.
        if (s.name.empty())
            continue;
        // The name apart: however long, it never cuts the line short.
        std::string name = printable(s.name);
        // Short names are padded to 24 columns so the addresses line up; longer names are kept
        // whole and push the rest of their line right.
        if (name.size() < 24)
            name.resize(24, ' ');
        char line[48];
        std::snprintf(line, sizeof line, " %s %8u bytes\n", hex(s.address).c_str(), s.size);
        out << "  " << name << line;
    }
}

} // namespace zelvo
