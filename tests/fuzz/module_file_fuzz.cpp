// Fuzz target: the loader's parsing of a module file from bytes. Any input must either be refused
// with a LoadError or decode into a module whose every address the virtual handheld will use lies
// where the loader promises: inside the image, inside user RAM. `handheld inspect` must be able
// to show whatever the loader accepts.
#include "handheld/cpu/guest_memory.h"
#include "handheld/frontends/inspect.h"
#include "handheld/loader/module_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>

namespace {

using namespace zelvo;

void require(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "module_file_fuzz: broken promise: %s\n", what);
        std::abort();
    }
}

bool in_image(const ModuleFile &m, std::uint32_t address, std::uint32_t length) {
    const std::uint32_t a = physical_address(address);
    return a >= m.image_begin && a <= m.image_end && length <= m.image_end - a;
}

void check(const ModuleFile &m) {
    require(m.image_begin >= kRamBase && m.image_begin <= m.image_end && m.image_end <= kRamEnd,
            "the image lies in user RAM");
    require(m.image.size() == m.image_end - m.image_begin, "the image holds its bytes");
    require(in_image(m, m.record.address, 52), "the module record lies in the image");
    require(in_image(m, m.start_entry, 4), "the start entry lies in the image");
    require(m.record.name.size() < 28, "the module name fits its field");
    for (const ModuleImport &lib : m.imports)
        for (const ImportedFunction &f : lib.functions) {
            require(in_image(m, f.stub, 8), "each stub lies in the image");
            require(f.stub >= m.stub_begin && f.stub + 8 <= m.stub_end,
                    "each stub lies in the stub range");
            require(f.stub % 4 == 0, "each stub is word-aligned");
        }
    require(m.stub_begin == m.stub_end || in_image(m, m.stub_begin, m.stub_end - m.stub_begin),
            "the stub range lies in the image");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        const ModuleFile module = parse_module(std::span<const std::uint8_t>(data, size));
        check(module);
        std::ostringstream shown;
        write_inspection(shown, module);
    } catch (const LoadError &) {
        // A refused file is the right outcome for most inputs; anything else thrown is a fault.
    }
    return 0;
}
