// A host tool's command line through CLI11, answered alike by every tool: --help and --version
// print text on standard output (status 0), never act; a command line the tool cannot use is said
// on standard error in the tools' one form, `TOOL: WHAT: DETAIL`, with the nearest valid option or
// command when one was mistyped, and where to look.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvo {

// The name among `names` a slip of the keys away from `typed`, if any is near enough.
std::optional<std::string> nearest_name(std::string_view typed, std::span<const std::string> names);

// What a parse error means to a person: "unknown option --scrip: did you mean --script?" for the
// first argument (in the order typed) that `app` (the command or subcommand that was parsing)
// does not know, else CLI11's own words.
std::string describe_parse_error(const CLI::App &app, const CLI::ParseError &error);

// The command line's name for `app`: "handheld run" for a subcommand.
std::string command_name(const CLI::App &app);

// Says a command line the tool cannot use: "TOOL: WHAT", then where the options are listed.
void say_usage_error(const CLI::App &app, std::string_view message);

// Parses; the status to leave with when the tool must not go on (`bad_usage` for a command line
// it cannot use).
std::optional<int> parse_command_line(CLI::App &app, int argc, char **argv, int bad_usage = 2);

} // namespace zelvo
