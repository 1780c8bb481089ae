/*
 * Replays a session zip in a fixed order. First it refuses what it can before touching the disk:
 * it opens and checks the zip with SessionZip, parses its script under the Recorded allowance,
 * parses the module and reads both duration options. Only then does it make a new folder, either
 * the one given or one derived from the zip's name, and unpack the stick into it, removing that
 * folder if unpacking fails. It runs the machine headless against the script, prints the stick's
 * tree and returns the run's status.
 */
#include "handheld/replay/replay_command.h"

#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/script.h"
#include "handheld/launch_options.h"
#include "handheld/loader/program.h"
#include "handheld/replay/session_zip.h"
#include "handheld/run_command.h"
#include "tools/text/printable.h"

#include <filesystem>
#include <iostream>

namespace zelvo {

namespace {

namespace fs = std::filesystem;

// A new folder in the current one, named after the zip ("zelvorandikast-session-ms0", then "-2",
// "-3" ... while those are taken).
fs::path make_default_folder(const fs::path &session) {
    // For "talk.zip" the stem is "talk-ms0", then "talk-ms0-2" up to "talk-ms0-999".
    // create_directory returns false without an error when the folder already exists, so the loop
    // tries the next name; any real error stops it at once.
    const std::string stem = session.stem().string() + "-ms0";
    for (int n = 1; n <= 999; ++n) {
        const fs::path dir = n == 1 ? stem : stem + "-" + std::to_string(n);
        std::error_code error;
        if (fs::create_directory(dir, error))
            return dir;
        if (error)
            throw std::runtime_error("cannot make " + printable(dir.string()) + ": " +
                                     error.message());
    }
    throw std::runtime_error("no new folder for the Memory Stick: " + stem +
                             " and its numbered twins are taken; give one with --ms0 DIR");
}

} // namespace

int replay_command(const ReplayCommand &c) {
    // Everything that can be refused is, before a folder is made or anything runs.
    const SessionZip zip(c.session);
    const std::string shown = printable(c.session);
    std::optional<Script> script;
    try {
        // A parse error is rethrown as SessionZipError so its message names the zip and the entry,
        // like the zip's own refusals.
        script.emplace(zip.script(), Script::Allowed::Recorded);
    } catch (const ScriptError &e) {
        throw SessionZipError(shown + ": session.keys: " + e.what());
    }
    const Program program = parse_program(zip.module(), shown + ": DATA.PSP");
    const GivenDuration time_limit = given_duration("--time-limit", c.time_limit);
    const GivenDuration runaway_limit = given_duration("--runaway-limit", c.runaway_limit);

    fs::path dir;
    if (c.ms0) {
        dir = *c.ms0;
        make_new_stick_folder(dir, "a session's Memory Stick");
    } else {
        dir = make_default_folder(c.session);
    }
    try {
        zip.unpack_stick(dir);
    } catch (...) {
        std::error_code ignored; // the folder is this command's own, made a moment ago
        fs::remove_all(dir, ignored);
        throw;
    }
    std::cerr << "handheld: the session's Memory Stick is " << printable(dir.string()) << '\n';

    RunOptions options;
    options.ms0 = dir;
    options.arguments = c.arguments;
    // With no --time-limit the outer optional is empty, so the run has no time limit and ends
    // where the recording ends.
    options.time_limit_us = time_limit.value_or(std::nullopt);
    if (runaway_limit)
        options.runaway_limit = zelvo::runaway_limit(*runaway_limit);
    Machine machine(program.module, launch_options(program, options), std::cout);
    for (const std::string &line : machine.unbound_imports())
        std::cerr << "handheld: import not bound: " << line << '\n';
    ScriptRunner runner(std::move(*script), ".", std::cout);
    const RunEnd end = machine.run(&runner);

    int status = end.status;
    try {
        std::cout << tree_listing(machine.memory_stick().root());
    } catch (const std::runtime_error &e) {
        std::cerr << "handheld: " << e.what() << '\n';
        // A tree that cannot be listed turns a successful run into kExitBadInput; a run that
        // already failed keeps its own status.
        status = status == kExitOk ? kExitBadInput : status;
    }
    std::cout.flush();
    std::cerr << "handheld: " << end.message << '\n';
    return status;
}

} // namespace zelvo
