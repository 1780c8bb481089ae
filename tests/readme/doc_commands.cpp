/*
 * Reads the fenced code blocks of a Markdown document and replays them. Commands from sh blocks
 * run through /bin/sh in a given folder, and a page is fetched over HTTP from a command that
 * starts a server. The first gdb block is typed into a gdb pane: prompt lines are sent as input,
 * and the other lines are awaited as output. Failures are reported through gtest and not returned.
 */
#include "tests/readme/doc_commands.h"

#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zelvo::test {

namespace fs = std::filesystem;

std::vector<Block> code_blocks(const fs::path &markdown) {
    std::ifstream in(markdown);
    std::vector<Block> blocks;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // Any line starting with three backticks toggles the block. On an opening fence, the text
        // after the backticks becomes the block's info; on a closing fence, it is ignored.
        if (line.starts_with("```")) {
            if (!inside)
                blocks.push_back({line.substr(3), {}});
            inside = !inside;
        } else if (inside) {
            blocks.back().lines.push_back(line);
        }
    }
    return blocks;
}

std::vector<std::string> shell_commands(const Block &block) {
    std::vector<std::string> commands;
    std::string command;
    for (const std::string &line : block.lines) {
        // A trailing backslash joins the next line on, with the backslash dropped and no space
        // added. Blank lines yield no command.
        if (line.ends_with('\\')) {
            command += line.substr(0, line.size() - 1);
            continue;
        }
        command += line;
        if (!command.empty())
            commands.push_back(command);
        command.clear();
    }
    return commands;
}

std::vector<std::string> shell_commands(const std::vector<Block> &blocks) {
    std::vector<std::string> commands;
    // Only blocks whose info is exactly "sh" count, taken in document order.
    for (const Block &block : blocks)
        if (block.info == "sh")
            for (std::string &command : shell_commands(block))
                commands.push_back(std::move(command));
    return commands;
}

std::vector<std::string> gdb_session(const std::vector<Block> &blocks) {
    // Only the first gdb block is played; if there is none, the session is empty.
    for (const Block &block : blocks)
        if (block.info == "gdb")
            return block.lines;
    return {};
}

ChildRun run_as_written(const std::string &command, const fs::path &folder,
                        std::chrono::seconds limit, const std::vector<std::string> &environment) {
    ChildOptions options;
    options.directory = folder;
    options.limit = limit;
    // These names get empty values ahead of the caller's entries, so the test's own make settings
    // and display do not reach the command.
    options.environment = {"MAKEFLAGS=", "MFLAGS=", "MAKELEVEL=", "DISPLAY=", "WAYLAND_DISPLAY="};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return run_child({"/bin/sh", "-c", command}, options);
}

std::string served_page(const std::string &command, const fs::path &folder,
                        const std::vector<std::string> &environment) {
    ChildOptions options;
    options.directory = folder;
    options.environment = environment;
    options.limit = std::chrono::seconds(60);
    // exec makes the shell become the server, so the Child is the server process itself.
    Child server({"/bin/sh", "-c", "exec " + command}, options);
    ChildRun fetch;
    // Retries the fetch until it exits with status 0 or 20 seconds pass; `fetch` keeps the last
    // attempt for the failure message.
    const bool served = eventually(
        [&] {
            fetch = run_child(
                {"python3", "-c",
                 "import urllib.request\n"
                 "print(urllib.request.urlopen('http://127.0.0.1:8000/').read().decode())"});
            return fetch.status == 0;
        },
        std::chrono::seconds(20));
    if (!served) {
        ADD_FAILURE() << "no page served: " << server.err() << fetch.err;
        return "";
    }
    // This server answered, not another one already on the port.
    if (!server.wait_for_error("\"GET / HTTP/1.1\" 200", std::chrono::seconds(5))) {
        ADD_FAILURE() << "another server answered: " << server.err();
        return "";
    }
    return fetch.out;
}

namespace {

// gdb names a source file by the path it was compiled from, so that it finds the file wherever it
// runs; a document shows it as the reader knows it, beside the build.
std::string as_gdb_names_it(const std::string &line, const fs::path &sources) {
    const std::size_t at = line.find(" at ");
    // A line stays as it is if it has no " at ", no ".cpp:" after it, or a path that is already
    // absolute. With sources /b, "f () at src/a.cpp:3" becomes "f () at /b/src/a.cpp:3".
    if (at == std::string::npos || line.find(".cpp:", at) == std::string::npos ||
        line.compare(at + 4, 1, "/") == 0)
        return line;
    return line.substr(0, at + 4) + (sources / line.substr(at + 4)).string();
}

} // namespace

void play_gdb_session(Pane &gdb, const std::vector<std::string> &session, const fs::path &sources,
                      const std::function<void(const std::string &)> &typed) {
    // After the last line where the command was typed: its own output, not an earlier one's.
    const std::string prompt = "(gdb) ";
    std::string command;
    const auto shows = [&](const std::string &text) {
        return eventually([&] {
            const std::string screen = gdb.capture();
            // Before any command, the search starts after the last "(gdb)". After a command, it
            // starts after the last prompt followed by that command, so a repeated command matches
            // only its newest output.
            const std::size_t at = screen.rfind(command.empty() ? "(gdb)" : prompt + command);
            return at != std::string::npos && screen.find(text, at) != std::string::npos;
        });
    };
    // Waits for gdb's first prompt before anything is typed.
    ASSERT_TRUE(shows("")) << gdb.capture();
    for (const std::string &line : session) {
        if (line.starts_with(prompt)) {
            command = line.substr(prompt.size());
            // The command goes as literal text with Enter sent separately; `typed` then learns
            // what was entered.
            gdb.send("-l " + shell_quoted(command));
            gdb.send("Enter");
            typed(command);
            continue;
        }
        EXPECT_TRUE(shows(as_gdb_names_it(line, sources))) << "gdb did not say: " << line << "\n"
                                                           << gdb.capture();
    }
    gdb.send("-l quit");
    gdb.send("Enter");
}

} // namespace zelvo::test
