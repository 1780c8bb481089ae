/*
 * Parses a tool's command line with CLI11 and turns failures into one-line usage errors.
 * parse_command_line runs the parse and lets CLI11 answer --help and --version. On a parse error
 * it picks the subcommand that was parsing. describe_parse_error then reads the arguments that
 * parse left unused and suggests the nearest option or command through nearest_name and
 * edit_distance. say_usage_error prints the message under the root tool's name. Because the
 * suggestion comes from app.remaining(), describe_parse_error must be called after app.parse has
 * run.
 */
#include "tools/cli/command_line.h"
#include "tools/text/printable.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace zelvo {

namespace {

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one text to another.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Builds a full (a+1) × (b+1) table, so time and memory grow with the product of the lengths;
    // the first row and column count insertions or deletions from an empty prefix.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of two neighbouring characters costs one edit: "scirpt" to "script" is 1, not
            // 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::vector<std::string> option_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::Option *option : app.get_options())
        for (const std::string &name : option->get_lnames())
            names.push_back("--" + name);
    return names;
}

std::vector<std::string> subcommand_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

std::string with_suggestion(std::string message, const std::optional<std::string> &nearest) {
    if (nearest)
        message += ": did you mean " + *nearest + "?";
    return message;
}

} // namespace

std::optional<std::string> nearest_name(std::string_view typed,
                                        std::span<const std::string> names) {
    // A slip: at most a third of the name's letters (and at least one, at most three) wrong, or
    // the name cut short.
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    for (const std::string &name : names) {
        // Leading dashes do not count as letters: "--script" has 6, so allowed is 2; a name made
        // only of dashes has 0 letters and is still allowed 1.
        const std::size_t letters =
            name.size() - std::min(name.find_first_not_of('-'), name.size());
        const std::size_t allowed = std::clamp<std::size_t>(letters / 3, 1, 3);
        std::size_t distance = edit_distance(typed, name);
        // A typed prefix of at least three characters counts as a slip at the allowed distance:
        // "--sc" against "--script" gets 2 instead of 4.
        if (typed.size() >= 3 && name.starts_with(typed))
            distance = std::min(distance, allowed);
        // Strict < keeps the earliest of equally near names.
        if (distance <= allowed && (!best || distance < best_distance)) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

std::string describe_parse_error(const CLI::App &app, const CLI::ParseError &error) {
    // An argument nothing took explains the failure best, whatever CLI11 looked at first (a
    // required option or subcommand is checked before what is left over).
    const std::vector<std::string> remaining = app.remaining();
    if (remaining.empty())
        return error.what();
    const std::string &first = remaining.front();
    if (first.starts_with('-')) {
        // "--scrip=x" is compared as "--scrip", so the value cannot spoil the suggestion.
        const std::string typed = first.substr(0, first.find('='));
        // printable escapes control bytes the user typed before they reach the terminal.
        return with_suggestion("unknown option " + printable(typed),
                               nearest_name(typed, option_names(app)));
    }
    const std::vector<std::string> commands = subcommand_names(app);
    if (!commands.empty())
        return with_suggestion("unknown command " + printable(first),
                               nearest_name(first, commands));
    return "unexpected argument " + printable(first);
}

std::string command_name(const CLI::App &app) {
    return app.get_parent() != nullptr ? command_name(*app.get_parent()) + " " + app.get_name()
                                       : app.get_name();
}

void say_usage_error(const CLI::App &app, std::string_view message) {
    const CLI::App *root = &app;
    while (root->get_parent() != nullptr)
        root = root->get_parent();
    std::cerr << root->get_name() << ": " << message << "\n\"" << command_name(app)
              << " --help\" lists the options\n";
}

std::optional<int> parse_command_line(CLI::App &app, int argc, char **argv, int bad_usage) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success &e) {
        // app.exit prints the help or version text and returns CLI11's exit code for it.
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError &e) {
        // The subcommand that was parsing when it failed, else the command itself.
        const CLI::App *where = &app;
        // Only the subcommands returned for app itself are checked; when several report parsed,
        // the last one in that list wins.
        for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
            if (sub->parsed())
                where = sub;
        say_usage_error(*where, describe_parse_error(*where, e));
        return bad_usage;
    }
}

} // namespace zelvo
