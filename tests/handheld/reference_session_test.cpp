// Whole runs on both CPU cores: the real module and test modules played by the same script on the
// handheld's own core and on the reference emulator (Unicorn), in the same machine. The two must
// give the same trace, the same screens and Memory Stick trees along the way, the same last
// picture, the same end and the same instruction counts, thread by thread.
#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/script.h"
#include "handheld/machine.h"
#include "tests/reference/unicorn_cpu.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

struct SessionCase {
    const char *name;
    const char *module; // in ZELVO_MODULE_DIR
    const char *script; // or, starting with '@', a script file of the end-to-end tests
};

const SessionCase kSessions[] = {
    {"FiveSecondSession", "zelvorandikast.elf",
     "wait 100ms; text; press cross; wait 1s; text; ms0; wait 1s; press circle; wait 2s; text; "
     "ms0; press start"},
    {"EveryButton", "zelvorandikast.elf", "@all_buttons.keys"},
    {"HeldButton", "zelvorandikast.elf", "@held_button.keys"},
    {"ThreadsKeepTheirFloatingPointRegisters", "test_fpu_threads.elf", "wait 1s; stop"},
    {"SixteenBitColours", "test_colours.elf", "wait 1s; text; stop"},
};

struct Played {
    RunEnd end;
    std::string out; // the trace, and what the script printed
    RgbImage screen;
    std::vector<std::pair<std::string, std::uint64_t>> instructions; // by thread
};

std::string script_of(const SessionCase &c) {
    if (c.script[0] != '@')
        return c.script;
    return test::read_file(fs::path(ZELVO_E2E_DIR) / (c.script + 1));
}

Played play(const SessionCase &c, const CpuFactory &make_core) {
    const test::TempDir scratch("zelvo-reference");
    const fs::path ms0 = scratch / "ms0";
    make_demo_stick(ms0);
    RunOptions options;
    options.ms0 = ms0;
    options.trace = true;
    // The reference is slow, more so on a loaded host: a runaway counted by the wall clock would
    // end its run where the handheld's own ran on, and the two would differ for no fault of either.
    options.runaway_limit = runaway_limit(std::nullopt);
    std::ostringstream out;
    const ModuleFile module = read_module(fs::path(ZELVO_MODULE_DIR) / c.module);
    Machine machine(module, options, out, make_core);
    ScriptRunner script(Script(script_of(c)), ZELVO_E2E_DIR, out);
    Played played;
    played.end = machine.run(&script);
    played.out = out.str();
    played.screen = machine.screen();
    for (const auto &[uid, thread] : machine.system().threads.threads())
        played.instructions.emplace_back(thread.name, thread.instructions);
    return played;
}

class BothCores : public testing::TestWithParam<SessionCase> {};

TEST_P(BothCores, PlayTheSameSession) {
    const Played own = play(GetParam(), make_cpu);
    const Played reference = play(GetParam(), [](GuestMemory &memory) -> std::unique_ptr<Cpu> {
        return std::make_unique<test::UnicornCpu>(memory);
    });
    EXPECT_EQ(own.end.status, reference.end.status);
    EXPECT_EQ(own.end.message, reference.end.message);
    EXPECT_EQ(own.out, reference.out);
    EXPECT_TRUE(own.screen.rgb == reference.screen.rgb) << "the last pictures differ";
    EXPECT_EQ(own.instructions, reference.instructions);
    // Something was played: the session is not empty on either side.
    EXPECT_FALSE(own.instructions.empty());
    EXPECT_NE(own.out.find("\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sessions, BothCores, testing::ValuesIn(kSessions),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zelvo
