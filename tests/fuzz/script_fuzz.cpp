// Fuzz target: the script language's parser. Any text must either be refused with a ScriptError
// or parse into commands that hold what the runner relies on.
#include "handheld/frontends/script.h"
#include "handheld/screen/text_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace zelvo;

void require(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "script_fuzz: broken promise: %s\n", what);
        std::abort();
    }
}

void check(const std::vector<ScriptCommand> &commands, std::string_view source) {
    const int lines = static_cast<int>(std::count(source.begin(), source.end(), '\n')) + 1;
    int previous = 1;
    for (const ScriptCommand &c : commands) {
        require(c.line >= previous && c.line <= lines, "commands come in order of their lines");
        previous = c.line;
        switch (c.kind) {
        case ScriptCommand::Kind::Press:
            require(c.buttons != 0 && c.number == 1, "a press is one sample of some button");
            break;
        case ScriptCommand::Kind::Hold:
            require(c.buttons != 0, "a hold names a button");
            break;
        case ScriptCommand::Kind::Stick:
            require(c.number <= 255 && c.second <= 255, "the stick's positions are bytes");
            break;
        case ScriptCommand::Kind::ExpectRow:
            require(c.number < static_cast<std::uint64_t>(kTextRows), "the row is on the screen");
            break;
        default:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char *>(data), size);
    try {
        check(parse_script(source), source);
    } catch (const ScriptError &) {
        // A refused script is fine; anything else thrown is a fault.
    }
    return 0;
}
