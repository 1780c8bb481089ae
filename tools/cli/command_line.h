// A host tool's command line through CLI11, answered alike by every tool: --help and --version
// print text on standard output (status 0), never act; a command line the tool cannot use is said
// on standard error with where to look (status 2).
#pragma once

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>

namespace zelvo {

// Parses; the status to leave with when the tool must not go on.
inline std::optional<int> parse_command_line(CLI::App &app, int argc, char **argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success &e) {
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError &e) {
        std::cerr << app.get_name() << ": " << e.what() << "\n\"" << app.get_name()
                  << " --help\" lists the options\n";
        return 2;
    }
}

} // namespace zelvo
