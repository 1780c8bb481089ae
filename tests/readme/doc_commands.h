// A document's commands, as its reader types them: the fenced blocks of a Markdown file, its shell
// commands run as written, and its gdb session typed into gdb-multiarch on a terminal.
#pragma once

#include "tests/support/child_process.h"
#include "tests/support/tmux_pane.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::test {

struct Block {
    std::string info; // what follows the opening fence: "sh", "gdb", "cpp main.cpp", ...
    std::vector<std::string> lines;
};

// The fenced blocks of a Markdown file, in order.
std::vector<Block> code_blocks(const std::filesystem::path &markdown);

// A block's shell commands, a line ending in a backslash joined to the next.
std::vector<std::string> shell_commands(const Block &block);

// The shell commands of every "sh" block, in order.
std::vector<std::string> shell_commands(const std::vector<Block> &blocks);

// The lines of the document's "gdb" block; empty when it has none.
std::vector<std::string> gdb_session(const std::vector<Block> &blocks);

// `command` as written, by the shell, in `folder`, with `environment` added; make's own variables
// from the run that runs the tests, and the display, are not handed on.
ChildRun run_as_written(const std::string &command, const std::filesystem::path &folder,
                        std::chrono::seconds limit = std::chrono::seconds(120),
                        const std::vector<std::string> &environment = {});

// Runs `command`, a server as a document starts it, in `folder` with `environment` added, and asks
// it for http://127.0.0.1:8000/ once it answers, as a browser does first. The page; empty (and a
// failure) when no server, or another one than this, answered.
std::string served_page(const std::string &command, const std::filesystem::path &folder,
                        const std::vector<std::string> &environment = {});

// Types `session` into `gdb`: each "(gdb) " line as a command, then the lines under it looked for
// on gdb's screen after it (not in an earlier command's output), a source file (gdb names it by the
// path it was compiled from) looked for under `sources`. `typed` hears each command once it is
// typed. Failures are the test's.
void play_gdb_session(Pane &gdb, const std::vector<std::string> &session,
                      const std::filesystem::path &sources,
                      const std::function<void(const std::string &)> &typed);

} // namespace zelvo::test
