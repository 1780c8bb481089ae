/*
 * Parses the script language and plays it as a Driver in virtual time. A Script checks its whole
 * text once when constructed, reading every command to report the first bad or disallowed line and
 * to total its length, and then keeps only the text; read re-tokenises one command at a time from
 * a Cursor. ScriptRunner holds one read-ahead command in next_: act runs commands until one must
 * wait, either for samples (press, hold with a count) or for a time (wait). sample serves the
 * controller state, releasing a press's buttons when its sample count runs out, and next_event
 * tells the machine when act is next due. Parse errors are ScriptError; failures during a run end
 * it through Machine::finish.
 */
#include "handheld/frontends/script.h"

#include "handheld/loader/file_bytes.h"
#include "tools/text/printable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zelvo {

namespace {

// A size no screen's text reaches (it is some 2 KB): a larger file is not one.
constexpr std::uint64_t kExpectedTextLimit = std::uint64_t{1} << 20;

// Pairs a command word with its Kind; beyond_recording is the reason given when a Script made with
// Allowed::Recorded meets that command.
struct CommandName {
    std::string_view name;
    ScriptCommand::Kind kind;
    // Why a recorded session never holds it; empty for what a recording writes.
    std::string_view beyond_recording;
};

constexpr std::string_view kNotRecorded = "is never part of a recording";

// Looked up linearly, by name when parsing and by kind when checking what a recording may hold;
// each Kind appears exactly once.
constexpr CommandName kCommands[] = {
    {"press", ScriptCommand::Kind::Press, ""},
    {"hold", ScriptCommand::Kind::Hold, ""},
    {"release", ScriptCommand::Kind::Release, ""},
    {"stick", ScriptCommand::Kind::Stick, ""},
    {"wait", ScriptCommand::Kind::Wait, ""},
    {"screenshot", ScriptCommand::Kind::Screenshot, "writes a file on this computer"},
    {"text", ScriptCommand::Kind::Text, kNotRecorded},
    {"ms0", ScriptCommand::Kind::Ms0, kNotRecorded},
    {"expect-row", ScriptCommand::Kind::ExpectRow, kNotRecorded},
    {"expect-contains", ScriptCommand::Kind::ExpectContains, kNotRecorded},
    {"expect-text", ScriptCommand::Kind::ExpectText, "reads a file on this computer"},
    {"expect-calls", ScriptCommand::Kind::ExpectCalls, kNotRecorded},
    {"stop", ScriptCommand::Kind::Stop, ""},
};

// Every Kind has an entry in kCommands, so find_if never returns the end and the dereference
// always lands on a row.
const CommandName &command_name(ScriptCommand::Kind kind) {
    return *std::find_if(std::begin(kCommands), std::end(kCommands),
                         [kind](const CommandName &c) { return c.kind == kind; });
}

struct TimeUnit {
    std::string_view name;
    double microseconds;
};

// Unit names are matched exactly and case-sensitively, so "frame" and "frames" both appear while
// "S" or "sec" are refused.
constexpr TimeUnit kUnits[] = {
    {"us", 1},           {"ms", 1000},         {"s", 1000000},
    {"min", 60'000'000}, {"frames", kFrameUs}, {"frame", kFrameUs},
};

// Prefixes the line number and throws; [[noreturn]] lets callers use it in a branch with no return
// after it.
[[noreturn]] void fail(int line, const std::string &message) {
    throw ScriptError("script line " + std::to_string(line) + ": " + message);
}

// One command's words and the line its first word is on.
struct RawCommand {
    // Overwritten by next_words with the line of the command's first word.
    int line = 1;
    std::vector<std::string> words;
};

// The next command's words from `at` on, `at` moved past them; false at the end of the source.
bool next_words(std::string_view source, Script::Cursor &at, RawCommand &raw) {
    raw.words.clear();
    std::size_t &i = at.offset;
    int &line = at.line;
    // Records the line only for a command's first word, then appends an empty word for the caller
    // to fill.
    const auto start_word = [&] {
        if (raw.words.empty())
            raw.line = line;
        return &raw.words.emplace_back();
    };
    while (i < source.size()) {
        const char c = source[i];
        if (c == '\n' || c == ';') {
            ++i;
            if (c == '\n')
                ++line;
            if (!raw.words.empty())
                return true;
        } else if (c == '#') {
            while (i < source.size() && source[i] != '\n')
                ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"') {
            std::string &word = *start_word();
            ++i;
            for (;; ++i) {
                if (i >= source.size() || source[i] == '\n')
                    fail(line, "a text without its closing quote");
                if (source[i] == '"')
                    break;
                if (source[i] == '\\' && i + 1 < source.size() &&
                    (source[i + 1] == '"' || source[i + 1] == '\\'))
                    ++i;
                word.push_back(source[i]);
            }
            ++i;
        } else {
            std::string &word = *start_word();
            // A bare word ends at whitespace, a separator, a '#' or a quote.
            while (i < source.size() &&
                   std::string_view(" \t\r\n;#\"").find(source[i]) == std::string_view::npos)
                word.push_back(source[i++]);
        }
    }
    // A last command with no newline or ';' after it is still returned.
    return !raw.words.empty();
}

// Digits only and at most nine of them, so stoull never overflows and every count is below 1e9;
// "-1", "+3" and "" are all refused.
std::uint64_t parse_count(int line, const std::string &word, const char *what) {
    if (word.empty() ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        word.size() > 9)
        fail(line, std::string("expected ") + what + ", found " + printable_quoted(word));
    return std::stoull(word);
}

// Joins two words so "10 frames" parses as "10frames", and rethrows the duration's ScriptError
// with this line's number in front.
std::uint64_t parse_duration(int line, std::vector<std::string> words) {
    if (words.empty() || words.size() > 2)
        fail(line, "wait takes one duration, such as 1.5s, 2000ms or 10 frames");
    try {
        return zelvo::parse_duration(words[0] + (words.size() == 2 ? words[1] : ""));
    } catch (const ScriptError &e) {
        fail(line, e.what());
    }
}

// ORs the masks of all named buttons; "all" sets every bit and is accepted only for release, and
// an unknown name fails with the full list of button names.
std::uint32_t parse_buttons(int line, const std::vector<std::string> &words, bool allow_all) {
    std::uint32_t mask = 0;
    for (const std::string &w : words) {
        if (allow_all && w == "all") {
            mask |= 0xFFFFFFFFu;
            continue;
        }
        const std::optional<std::uint32_t> m = button_mask(w);
        if (!m)
            fail(line, "unknown button " + printable_quoted(w) + "; the buttons are " +
                           button_names(0xFFFFFFFFu) + (allow_all ? ", or all" : ""));
        mask |= *m;
    }
    if (words.empty())
        fail(line, "name at least one button");
    return mask;
}

// Drops trailing spaces and carriage returns only; tabs are kept and count in comparisons.
std::string trim_right(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\r'))
        --end;
    return std::string(text.substr(0, end));
}

// Splits at newlines, trimming each line: "a\n\nb" gives three lines, a final newline adds no
// empty line, and empty text gives none.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(trim_right(text.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

} // namespace

// The error_code overloads make any failure end the loop, after which it is thrown as
// runtime_error. symlink_status judges a link as itself, so a link to a folder gets no '/'.
// Sorting makes the listing independent of the order the filesystem returns.
std::string tree_listing(const std::filesystem::path &root) {
    std::vector<std::string> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string name = it->path().lexically_relative(root).generic_string();
        if (it->symlink_status(error).type() == std::filesystem::file_type::directory)
            name += "/";
        // Also catches a failed symlink_status before its entry is added.
        if (error)
            break;
        entries.push_back(std::move(name));
    }
    // A folder that could not be read would show as empty: a stick that is not there.
    if (error)
        throw std::runtime_error("cannot read the Memory Stick folder " + printable(root.string()) +
                                 ": " + error.message());
    std::sort(entries.begin(), entries.end());
    std::string listing = "ms0:\n";
    for (const std::string &e : entries)
        listing += "  " + printable(e) + '\n'; // names made on the host may hold anything
    return listing;
}

// "none" means no limit at all; anything else must be a duration.
std::optional<std::uint64_t> parse_limit(std::string_view text) {
    if (text == "none")
        return std::nullopt;
    return parse_duration(text);
}

// Splits a leading run of digits and dots from the unit, skipping spaces before it. "2000ms" gives
// 2000 x 1000 = 2000000 us and "1.5 s" gives 1500000; "1e3s" is refused, since its number is "1"
// and its unit "e3s".
std::uint64_t parse_duration(std::string_view written) {
    const std::string text(written);
    std::size_t split = 0;
    while (split < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[split])) || text[split] == '.'))
        ++split;
    const std::string number = text.substr(0, split);
    std::string unit = text.substr(split);
    while (unit.starts_with(' '))
        unit.erase(0, 1);
    const auto found = std::find_if(std::begin(kUnits), std::end(kUnits),
                                    [&](const TimeUnit &u) { return u.name == unit; });
    // A number needs a digit: "." alone is none.
    if (number.find_first_not_of('.') == std::string::npos ||
        std::count(number.begin(), number.end(), '.') > 1 || found == std::end(kUnits))
        throw ScriptError("bad duration " + printable_quoted(text) +
                          ": use a number with us, ms, s, min or frames");
    // strtod, not stod: a number too large for a double is "too long", not an exception.
    const double us = std::strtod(number.c_str(), nullptr) * found->microseconds;
    // Written negated so that infinity from strtod fails too; 1e15 us is about 31.7 years.
    if (!(us < 1e15))
        throw ScriptError("duration " + printable_quoted(text) + " is too long");
    // Rounds to the nearest microsecond, halves away from zero: "0.0005ms" is 0.5 us and becomes
    // 1.
    return static_cast<std::uint64_t>(std::llround(us));
}

namespace {

ScriptCommand parse_command(const RawCommand &raw) {
    const std::string &name = raw.words.front();
    const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandName &c) { return c.name == name; });
    if (found == std::end(kCommands))
        fail(raw.line, "unknown command " + printable_quoted(name));
    // Fields in declaration order: kind, line, buttons, number, text, second.
    ScriptCommand c{found->kind, raw.line, 0, 0, {}, 0};
    std::vector<std::string> args(raw.words.begin() + 1, raw.words.end());
    const auto want = [&](std::size_t n, const char *usage) {
        if (args.size() != n)
            fail(raw.line, std::string("usage: ") + usage);
    };
    switch (c.kind) {
    case ScriptCommand::Kind::Press:
        c.buttons = parse_buttons(raw.line, args, false);
        // One sample: execute holds the buttons down until the module has taken a single sample.
        c.number = 1;
        break;
    case ScriptCommand::Kind::Hold:
        // A last word starting with a digit is the count, since no button name starts with one.
        // Without a count, number stays 0 and the buttons stay down until a release.
        if (!args.empty() && std::isdigit(static_cast<unsigned char>(args.back()[0]))) {
            c.number = parse_count(raw.line, args.back(), "a sample count");
            if (c.number == 0)
                fail(raw.line, "hold for at least one sample");
            args.pop_back();
        }
        c.buttons = parse_buttons(raw.line, args, false);
        break;
    case ScriptCommand::Kind::Release:
        c.buttons = parse_buttons(raw.line, args, true);
        break;
    case ScriptCommand::Kind::Stick:
        want(2, "stick X Y (0-255 each, 128 128 centred)");
        c.number = parse_count(raw.line, args[0], "a stick position 0-255");
        c.second = parse_count(raw.line, args[1], "a stick position 0-255");
        if (c.number > 255 || c.second > 255)
            fail(raw.line, "the stick's positions are 0-255");
        break;
    case ScriptCommand::Kind::Wait:
        c.number = parse_duration(raw.line, args);
        break;
    case ScriptCommand::Kind::Screenshot:
        want(1, "screenshot FILE.png");
        c.text = args[0];
        break;
    case ScriptCommand::Kind::Text:
        want(0, "text");
        break;
    case ScriptCommand::Kind::Ms0:
        want(0, "ms0");
        break;
    case ScriptCommand::Kind::ExpectRow:
        want(2, "expect-row ROW \"TEXT\"");
        c.number = parse_count(raw.line, args[0], "a row number");
        if (c.number >= static_cast<std::uint64_t>(kTextRows))
            fail(raw.line, "row " + args[0] + " is off the screen (0-33)");
        // Kept as written; trailing spaces are trimmed only when the row is compared.
        c.text = args[1];
        break;
    case ScriptCommand::Kind::ExpectContains:
        want(1, "expect-contains \"TEXT\"");
        c.text = args[0];
        break;
    case ScriptCommand::Kind::ExpectText:
        want(1, "expect-text FILE");
        c.text = args[0];
        break;
    case ScriptCommand::Kind::ExpectCalls:
        want(2, "expect-calls FUNCTION COUNT");
        c.text = args[0];
        c.number = parse_count(raw.line, args[1], "a call count");
        break;
    case ScriptCommand::Kind::Stop:
        // With no argument the status stays 0.
        if (args.size() > 1)
            fail(raw.line, "usage: stop [STATUS]");
        if (!args.empty()) {
            c.number = parse_count(raw.line, args[0], "an exit status 0-255");
            if (c.number > 255)
                fail(raw.line, "an exit status is 0-255");
        }
        break;
    }
    return c;
}

} // namespace

// Reads every command once, failing at the first bad or disallowed one, and totals the length,
// clamped at UINT64_MAX. "hold cross 3; wait 1s" spans 3 x kFrameUs + 1000000 us; a hold with no
// count adds nothing.
Script::Script(std::string source, Allowed allowed) : source_(std::move(source)) {
    const auto add = [this](std::uint64_t us) {
        length_ = us > UINT64_MAX - length_ ? UINT64_MAX : length_ + us;
    };
    Cursor at;
    while (const std::optional<ScriptCommand> c = read(at)) {
        // A recording may hold only commands whose beyond_recording is empty, so screenshot, text,
        // ms0 and every expect command are refused.
        if (allowed == Allowed::Recorded)
            if (const std::string_view why = command_name(c->kind).beyond_recording; !why.empty())
                fail(c->line, std::string(command_name(c->kind).name) + " " + std::string(why) +
                                  ": a replayed session may only wait, press, hold and release "
                                  "buttons, move the stick and stop");
        if (c->kind == ScriptCommand::Kind::Wait)
            add(c->number);
        else if (c->kind == ScriptCommand::Kind::Press || c->kind == ScriptCommand::Kind::Hold)
            add(c->number > UINT64_MAX / kFrameUs ? UINT64_MAX : c->number * kFrameUs);
    }
}

// The constructor has already parsed this text, so a read of it fails only at a cursor that does
// not come from a chain of reads starting at Cursor{}.
std::optional<ScriptCommand> Script::read(Cursor &at) const {
    RawCommand raw;
    if (!next_words(source_, at, raw))
        return std::nullopt;
    return parse_command(raw);
}

// Builds a Script, which checks the whole text, then reads the commands again into a vector.
std::vector<ScriptCommand> parse_script(std::string_view source) {
    const Script script{std::string(source)};
    std::vector<ScriptCommand> commands;
    Script::Cursor at;
    while (std::optional<ScriptCommand> c = script.read(at))
        commands.push_back(std::move(*c));
    return commands;
}

// next_ is initialised from script_ and cursor_, which works because those members are declared,
// and so constructed, before next_.
ScriptRunner::ScriptRunner(Script script, std::filesystem::path base, std::ostream &out)
    : script_(std::move(script)), next_(script_.read(cursor_)), base_(std::move(base)), out_(out) {}

// None when the script has ended or when a press or hold is waiting out its samples, since those
// end at a sample, not at a time.
std::optional<std::uint64_t> ScriptRunner::next_event() {
    if (!next_ || samples_left_ > 0)
        return std::nullopt;
    return resume_at_;
}

// Counts down the samples a press or hold waits for; at zero it releases the recorded buttons and
// sets resume_at_ to now, so the script goes on at the same instant.
std::optional<ControllerSample> ScriptRunner::sample(std::uint64_t now) {
    // The script's last instant is still its own: a sample then is served as things stand.
    if (finished() && now > resume_at_)
        return std::nullopt;
    const ControllerSample taken = controller_.sample(now);
    if (samples_left_ > 0 && --samples_left_ == 0) {
        controller_.up(release_after_);
        release_after_ = 0;
        resume_at_ = now;
    }
    return taken;
}

// Reads the following command before executing, so an end_script inside execute, which resets
// next_, is not overwritten; the loop also stops once the machine's run has ended.
void ScriptRunner::act(Machine &machine) {
    while (next_ && !machine.system().end) {
        const ScriptCommand command = std::move(*next_);
        next_ = script_.read(cursor_);
        if (!execute(command, machine))
            return;
    }
}

void ScriptRunner::poll(Machine &machine) {
    // Only a stop: the other commands read or change what the module is in the middle of.
    if (next_ && samples_left_ == 0 && next_->kind == ScriptCommand::Kind::Stop &&
        resume_at_ <= machine.system().now)
        act(machine);
}

bool ScriptRunner::execute(const ScriptCommand &c, Machine &machine) {
    const std::uint64_t now = machine.system().now;
    switch (c.kind) {
    case ScriptCommand::Kind::Press:
    case ScriptCommand::Kind::Hold:
        controller_.down(c.buttons);
        // A hold without a count leaves the buttons down and goes straight on to the next command.
        if (c.number == 0)
            return true;
        release_after_ |= c.buttons;
        samples_left_ = c.number;
        return false;
    case ScriptCommand::Kind::Release:
        controller_.up(c.buttons);
        return true;
    case ScriptCommand::Kind::Stick:
        controller_.move_stick(static_cast<std::uint8_t>(c.number),
                               static_cast<std::uint8_t>(c.second));
        return true;
    case ScriptCommand::Kind::Wait:
        // Counted from the machine's current time, not from the previous resume_at_.
        resume_at_ = now + c.number;
        return false;
    case ScriptCommand::Kind::Screenshot:
        save_png(machine.screen(), c.text);
        return true;
    case ScriptCommand::Kind::Text: {
        // A heading, as the tree has, so that screens printed one after another stay apart.
        char heading[48];
        // Microsecond precision: at now = 1500000 the heading reads "screen at 1.500000 s:".
        std::snprintf(heading, sizeof heading, "screen at %.6f s:\n",
                      static_cast<double>(now) / 1e6);
        out_ << heading << machine.screen_text();
        return true;
    }
    case ScriptCommand::Kind::Ms0:
        try {
            out_ << tree_listing(machine.memory_stick().root());
        } catch (const std::runtime_error &e) {
            // An unreadable Memory Stick folder ends the run with kExitBadInput rather than
            // printing an empty tree.
            end_script(machine, kExitBadInput,
                       "script line " + std::to_string(c.line) + ": ms0: " + e.what());
            return false;
        }
        return true;
    case ScriptCommand::Kind::ExpectRow: {
        const std::vector<std::string> rows = lines_of(machine.screen_text());
        const std::string &row = rows.at(c.number);
        if (row != trim_right(c.text))
            expectation_failed(machine, c,
                               "row " + std::to_string(c.number) + " reads " +
                                   printable_quoted(row) + ", expected " +
                                   printable_quoted(trim_right(c.text)));
        return true;
    }
    case ScriptCommand::Kind::ExpectContains: {
        const std::vector<std::string> rows = lines_of(machine.screen_text());
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const std::string &r) { return r.find(c.text) != std::string::npos; }))
            expectation_failed(machine, c, "no row contains " + printable_quoted(c.text));
        return true;
    }
    case ScriptCommand::Kind::ExpectText: {
        // std::filesystem's operator/ keeps an absolute c.text as it is and joins a relative one
        // to base_.
        const std::filesystem::path file = base_ / c.text;
        std::vector<std::uint8_t> expected;
        try {
            expected = read_file_bytes(file, "the expected text ", kExpectedTextLimit);
        } catch (const LoadError &e) {
            // A missing or oversized expected file ends the run as a failed expectation.
            end_script(machine, kExitExpectation,
                       "script line " + std::to_string(c.line) + ": " + printable(e.what()));
            return false;
        }
        const std::vector<std::string> want =
            lines_of(std::string(expected.begin(), expected.end()));
        const std::vector<std::string> rows = lines_of(machine.screen_text());
        // Screen rows past the file's end are expected to be empty; only the first mismatching row
        // is reported.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::string expected_row = r < want.size() ? want[r] : std::string();
            if (rows[r] != expected_row) {
                expectation_failed(machine, c,
                                   "row " + std::to_string(r) + " reads " +
                                       printable_quoted(rows[r]) + ", " + printable(file.string()) +
                                       " has " + printable_quoted(expected_row));
                break;
            }
        }
        if (want.size() > rows.size())
            expectation_failed(machine, c, printable(file.string()) + " has more than 34 rows");
        return true;
    }
    case ScriptCommand::Kind::ExpectCalls: {
        const std::uint64_t calls = machine.calls(c.text);
        if (calls != c.number)
            expectation_failed(machine, c,
                               printable(c.text) + " was called " + std::to_string(calls) +
                                   " times, expected " + std::to_string(c.number));
        return true;
    }
    case ScriptCommand::Kind::Stop:
        // Status 0 adds nothing to the message; any other status is named in it.
        end_script(machine, static_cast<int>(c.number),
                   "stopped by the script at line " + std::to_string(c.line) +
                       (c.number == 0 ? "" : " with status " + std::to_string(c.number)));
        return false;
    }
    return true;
}

// Clearing next_ makes finished() true and stops act, and setting resume_at_ to now means a sample
// at this same instant is still served.
void ScriptRunner::end_script(Machine &machine, int status, std::string message) {
    machine.finish(status, std::move(message));
    next_.reset();
    resume_at_ = machine.system().now;
}

void ScriptRunner::expectation_failed(Machine &machine, const ScriptCommand &c,
                                      const std::string &what) {
    // Appends the whole screen text after the message so that the failure shows what was on
    // screen.
    end_script(machine, kExitExpectation,
               "expectation failed at script line " + std::to_string(c.line) + ": " + what +
                   "\nthe screen:\n" + machine.screen_text());
}

} // namespace zelvo
