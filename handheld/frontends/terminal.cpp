/*
 * Runs the emulated handheld interactively in a terminal. RawTerminal switches the terminal to raw
 * mode and registers exit, terminate and signal hooks that share the file-scope saved state, so
 * restore_terminal can put the mode back on each of those ways out. The machine's run loop calls
 * TerminalDriver, which reads bytes through KeyDecoder, turns decoded presses into timed holds in
 * HeldButtons, and passes the held buttons to its Controller when sampled. On each frame it turns
 * the screen image into text rows and surveys the Memory Stick folders. compose_view then picks
 * the full or reduced layout for the current size, and TerminalPainter writes only the lines that
 * changed.
 */
#include "handheld/frontends/terminal.h"

#include "handheld/frontends/script.h"
#include "handheld/frontends/word_wrap.h"
#include "tools/text/ascii.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zelvo {

namespace {

// ---- the terminal's saved mode, reachable from signal handlers ----

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[H";
// Written by restore_terminal before the mode is reset; its length is taken with sizeof minus the
// terminating zero.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Signals after which the terminal must not stay raw. Each then does what it did before.
constexpr std::array kRestoringSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                          SIGBUS, SIGFPE,  SIGILL, SIGABRT};

// Kept at namespace scope so that signal handlers, the terminate handler and the atexit hook,
// which get no object, can reach the descriptors and the mode to put back; previous[i] and
// installed[i] pair with kRestoringSignals[i].
struct SavedTerminal {
    int in_fd = -1;
    int out_fd = -1;
    // The mode tcgetattr read before raw mode was set.
    termios mode{};
    std::array<struct sigaction, kRestoringSignals.size()> previous{};
    std::array<bool, kRestoringSignals.size()> installed{};
};

SavedTerminal g_saved;
// 1 from just before the switch to raw mode until the first restore; the constructor also checks
// it to refuse a second guard. It is volatile sig_atomic_t so a handler sees the constructor's
// write.
volatile std::sig_atomic_t g_raw = 0;
// The handler that set_terminate replaced in the constructor, put back by the destructor or called
// by restore_and_terminate.
std::terminate_handler g_previous_terminate = nullptr;

// Async-signal-safe: write and tcsetattr only.
void restore_terminal() noexcept {
    if (!g_raw)
        return;
    // Cleared before anything is written, so the destructor, the atexit hook, the terminate
    // handler and a signal handler restore only once between them, and a nested call from a signal
    // arriving mid-restore returns at once.
    g_raw = 0;
    const char *p = kLeaveScreen;
    std::size_t left = sizeof kLeaveScreen - 1;
    while (left > 0) {
        // Loops on partial writes: EINTR retries, while any other failure or a zero-byte write
        // gives up.
        const ssize_t n = ::write(g_saved.out_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::tcsetattr(g_saved.in_fd, TCSANOW, &g_saved.mode);
}

// Restores the terminal, puts back this signal's previous action when it was replaced, and
// re-raises the signal. errno is saved and restored because the interrupted code may be reading
// it.
void on_fatal_signal(int signal) {
    const int saved_errno = errno;
    restore_terminal();
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i)
        if (kRestoringSignals[i] == signal && g_saved.installed[i]) {
            ::sigaction(signal, &g_saved.previous[i], nullptr);
            g_saved.installed[i] = false;
        }
    // Delivered once this handler returns, to the previous disposition (usually the default:
    // the process ends by this signal, as it would have without the front-end).
    ::raise(signal);
    errno = saved_errno;
}

// Reads each signal's current action first. On an error, or when the signal is plainly ignored,
// installed[i] stays false, so remove_signal_handlers and on_fatal_signal only put back what was
// really replaced.
void install_signal_handlers() {
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) {
        struct sigaction previous {};
        if (::sigaction(kRestoringSignals[i], nullptr, &previous) != 0)
            continue;
        if (previous.sa_handler == SIG_IGN && !(previous.sa_flags & SA_SIGINFO))
            continue; // ignored (say under nohup): leave it so
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        // The mask is empty, so other signals may still arrive during the handler;
        // restore_terminal's g_raw check keeps a nested restore from repeating.
        sigemptyset(&action.sa_mask);
        // This same call stores the previous action straight into g_saved.previous[i].
        if (::sigaction(kRestoringSignals[i], &action, &g_saved.previous[i]) == 0)
            g_saved.installed[i] = true;
    }
}

// Called by the destructor and when raw mode cannot be set; clearing installed keeps a later call
// from touching the signal again.
void remove_signal_handlers() {
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i)
        if (g_saved.installed[i]) {
            ::sigaction(kRestoringSignals[i], &g_saved.previous[i], nullptr);
            g_saved.installed[i] = false;
        }
}

// Registered with atexit, so an exit() from anywhere while raw still restores the terminal.
void restore_at_exit() {
    restore_terminal();
}

// Installed as the terminate handler while raw. It restores the terminal, then chains to the
// handler it replaced, with abort as the fallback when there was none or it returned.
[[noreturn]] void restore_and_terminate() {
    restore_terminal();
    if (g_previous_terminate != nullptr)
        g_previous_terminate();
    std::abort();
}

// EINTR retries at once, and EAGAIN waits up to 100 ms for the descriptor to become writable
// before retrying. Any other failure drops the rest of the bytes.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return; // the terminal is gone: the input side notices and ends the run
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// ---- keys ----

struct KeyName {
    char key;
    std::string_view button;
};

// Matched against the lowercased byte, so X gives cross too. Raw mode leaves CR untranslated, so
// Enter may arrive as either byte.
constexpr KeyName kKeys[] = {
    {'x', "cross"},
    {'o', "circle"},
    {'s', "square"},
    {'t', "triangle"},
    {'q', "l"},
    {'e', "r"},
    {'\r', "start"},
    {'\n', "start"},
    // Backspace, as terminals send it (DEL) or as some still do (Ctrl-H).
    {'\x7f', "select"},
    {'\x08', "select"},
};

// The last byte of the arrows' escape sequences (ESC [ A or ESC O A, with or without modifiers).
constexpr KeyName kArrows[] = {
    {'A', "up"},
    {'B', "down"},
    {'C', "right"},
    {'D', "left"},
};

// The keys that leave, as they leave the window. Flow control is off, so Ctrl-Q reaches us.
struct QuitKey {
    char key;
    std::string_view name;
};
// Checked at the start of each key in feed, before escape handling.
constexpr QuitKey kQuitKeys[] = {
    {0x03, "Ctrl-C"},
    {0x11, "Ctrl-Q"},
};
constexpr char kEscape = 0x1b;
// The most bytes pending_ may keep between feeds; a longer unfinished sequence is dropped.
constexpr std::size_t kLongestSequence = 32;

// Returns button_mask of the first entry whose byte matches, or nullopt when none does, which feed
// then drops.
std::optional<std::uint32_t> lookup(std::span<const KeyName> table, char key) {
    for (const KeyName &k : table)
        if (k.key == key)
            return button_mask(k.button);
    return std::nullopt;
}

// ---- the view ----

constexpr std::array<std::string_view, kLegendRows> kLegend = {
    "arrows = directional pad   x = cross   o = circle   s = square   t = triangle",
    "q = left trigger   e = right trigger   Enter = START   Backspace = SELECT   Ctrl-Q = quit",
};
// Used by the reduced view, wrapped to the terminal's width, in place of the two full legend
// lines.
constexpr std::string_view kShortLegend =
    "keys: arrows x o s t q e, Enter = START, Backspace = SELECT, Ctrl-Q = quit";

std::string trim_right(std::string line) {
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// Cuts text to at most `width` characters, counted as bytes.
std::string fit(std::string_view text, std::size_t width) {
    return std::string(text.substr(0, std::min(text.size(), width)));
}

// Items on as few lines as they fit, three spaces apart.
std::vector<std::string> pack(std::span<const std::string> items, std::size_t width) {
    constexpr std::string_view kSeparator = "   ";
    std::vector<std::string> lines;
    std::string line;
    for (const std::string &item : items) {
        const std::string text = fit(item, width);
        // Starts a new line when the separator and the item would pass width; fit already cut each
        // item, so no line exceeds width. With width 10, "abc" and "def" join into 9 characters;
        // adding "gh" would make 14, so it starts a new line.
        if (!line.empty() && line.size() + kSeparator.size() + text.size() > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        line += (line.empty() ? std::string() : std::string(kSeparator)) + text;
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

// Pads or cuts each row to exactly kTextColumns so the frame's right bar lines up; rows past the
// screen's end come out blank.
std::string screen_row(std::span<const std::string> screen, int row) {
    std::string text = static_cast<std::size_t>(row) < screen.size() ? screen[row] : "";
    text.resize(kTextColumns, ' ');
    return text;
}

std::string framed(std::string_view row) {
    std::string line;
    line.reserve(row.size() + 2);
    line.push_back('|');
    line.append(row);
    line.push_back('|');
    return line;
}

// Builds kFrameRows lines: a border, each screen row between bars, and a border. After kPanelGap
// spaces, frame row r also gets panel line r-1. The two legend lines follow.
std::vector<std::string> full_view(std::span<const std::string> screen,
                                   std::span<const FolderStatus> folders, std::string_view status) {
    const std::string border = "+" + std::string(kTextColumns, '-') + "+";
    std::vector<std::string> panel = panel_lines(folders);
    // The status at the foot of the panel's column, level with the screen's last row.
    const std::vector<std::string> status_lines = wrap_words(status, kPanelWidth);
    // The panel is padded to at least kTextRows lines so the status can be copied to end at index
    // kTextRows-1, beside the last screen row. Two status lines land at kTextRows-2 and
    // kTextRows-1, replacing any panel lines there.
    panel.resize(std::max(panel.size(), static_cast<std::size_t>(kTextRows)));
    std::copy(status_lines.begin(), status_lines.end(),
              panel.begin() + kTextRows - static_cast<std::ptrdiff_t>(status_lines.size()));
    std::vector<std::string> lines;
    for (int r = 0; r < kFrameRows; ++r) {
        std::string line =
            r == 0 || r == kFrameRows - 1 ? border : framed(screen_row(screen, r - 1));
        // The panel starts level with the screen's first row.
        if (r >= 1 && static_cast<std::size_t>(r - 1) < panel.size())
            line += std::string(kPanelGap, ' ') + panel[r - 1];
        lines.push_back(trim_right(std::move(line)));
    }
    for (std::string_view legend : kLegend)
        lines.emplace_back(legend);
    return lines;
}

std::vector<std::string> reduced_view(std::span<const std::string> screen,
                                      std::span<const FolderStatus> folders, TerminalSize size,
                                      std::string_view status) {
    // One column short of the terminal, so that no line reaches the last column.
    const std::size_t width = static_cast<std::size_t>(size.columns - 1);
    const std::size_t rows = static_cast<std::size_t>(size.rows);
    const std::string message = "The terminal (" + std::to_string(size.columns) + " x " +
                                std::to_string(size.rows) + ") is too small for the full view (" +
                                std::to_string(kFullViewSize.columns) + " x " +
                                std::to_string(kFullViewSize.rows) + "). Reduced view:";
    // The message first, so that it survives the smallest terminal, and the debugger's state.
    std::vector<std::string> lines = wrap_words(message, width);
    for (std::string &line : wrap_words(status, width))
        lines.push_back(std::move(line));

    // The screen's rows that are not blank, without their indentation, which a narrow terminal
    // has no room for.
    std::vector<std::string> shown;
    for (const std::string &row : screen) {
        const std::string text = trim_right(row);
        if (!text.empty())
            shown.push_back(fit(std::string_view(text).substr(text.find_first_not_of(' ')), width));
    }
    std::vector<std::string> after = pack(panel_items(folders), width);
    for (std::string &line : wrap_words(kShortLegend, width))
        after.push_back(std::move(line));
    // Then those rows, the folders and the keys: the screen gets at least half of the rows left,
    // the rest what it leaves.
    const std::size_t left = rows > lines.size() ? rows - lines.size() : 0;
    const std::size_t screen_room = std::min(
        shown.size(), std::max(left > after.size() ? left - after.size() : 0, (left + 1) / 2));
    lines.insert(lines.end(), shown.begin(),
                 shown.begin() + static_cast<std::ptrdiff_t>(screen_room));
    lines.insert(lines.end(), after.begin(), after.end());
    if (lines.size() > rows)
        lines.resize(rows);
    return lines;
}

// Splits on newlines. A trailing newline adds no empty last line, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Converts the zero-based row to the terminal's one-based row, at column 1.
std::string cursor_to(std::size_t row) {
    return "\x1b[" + std::to_string(row + 1) + ";1H";
}

// Measured in the machine's virtual microseconds, like `now` in refresh.
constexpr std::uint64_t kSurveyEveryUs = 1000000; // also catches renames made outside the module

} // namespace

bool interactive_terminal(int in_fd, int out_fd) {
    return ::isatty(in_fd) && ::isatty(out_fd);
}

// Prepends the bytes held back by the last call, so a sequence split across reads decodes as one.
// Each position is read as a quit key, a plain key, or the start of ESC [ ... final or ESC O x. An
// escape or sequence still waiting for its final byte is kept in pending_ for the next call.
std::vector<KeyEvent> KeyDecoder::feed(std::string_view bytes) {
    std::string data = pending_ + std::string(bytes);
    pending_.clear();
    std::vector<KeyEvent> events;
    const auto button = [&events](std::optional<std::uint32_t> mask) {
        if (mask)
            events.push_back({KeyEvent::Kind::Button, *mask});
    };
    std::size_t i = 0;
    while (i < data.size()) {
        const char c = data[i];
        const auto quit = std::find_if(std::begin(kQuitKeys), std::end(kQuitKeys),
                                       [c](const QuitKey &q) { return q.key == c; });
        if (quit != std::end(kQuitKeys)) {
            events.push_back({KeyEvent::Kind::Quit, 0, quit->name});
            ++i;
            continue;
        }
        if (c != kEscape) {
            button(lookup(kKeys, ascii_lower(c)));
            ++i;
            continue;
        }
        // A lone escape at the end waits, because the next read may bring the rest of the
        // sequence.
        if (i + 1 >= data.size()) {
            pending_ = data.substr(i);
            break;
        }
        const char kind = data[i + 1];
        if (kind == '[') {
            // Control sequence: parameter and intermediate bytes, then one final byte.
            std::size_t j = i + 2;
            // 0x20 to 0x3f spans parameter and intermediate bytes: ESC [ 1 ; 5 A skips "1;5" and
            // reads A as up.
            while (j < data.size() && data[j] >= 0x20 && data[j] <= 0x3f)
                ++j;
            if (j >= data.size()) {
                pending_ = data.substr(i);
                break;
            }
            if (data[j] >= 0x40 && data[j] <= 0x7e) {
                button(lookup(kArrows, data[j]));
                ++j;
            }
            i = j; // a byte that cannot end the sequence is read as a key of its own
        } else if (kind == 'O') {
            if (i + 2 >= data.size()) {
                pending_ = data.substr(i);
                break;
            }
            button(lookup(kArrows, data[i + 2]));
            // ESC O x is always taken as three bytes; an x that is not an arrow gives nothing.
            i += 3;
        } else {
            ++i; // Escape followed by a key (or Alt with a key): the key counts
        }
    }
    if (pending_.size() > kLongestSequence)
        pending_.clear();
    return events;
}

// Drops holds that have run out, then adds one lasting hold_us_ from now. A repeat adds a new hold
// rather than stretching the old one: with a 5-frame hold, presses at frames t and t+2 keep the
// button down until t+7.
void HeldButtons::press(std::uint32_t buttons, std::uint64_t now) {
    std::erase_if(holds_, [now](const Hold &h) { return h.until <= now; });
    holds_.push_back({buttons, now + hold_us_});
}

// ORs every live hold. A hold that ends exactly at now no longer counts, which matches the pruning
// in press.
std::uint32_t HeldButtons::down(std::uint64_t now) const {
    std::uint32_t buttons = 0;
    for (const Hold &h : holds_)
        if (h.until > now)
            buttons |= h.buttons;
    return buttons;
}

std::vector<std::string> compose_view(std::span<const std::string> screen,
                                      std::span<const FolderStatus> folders, TerminalSize size,
                                      std::string_view status) {
    if (size.columns < 2 || size.rows < 1)
        return {}; // not even one character fits before the last column
    // The full view needs both dimensions to reach kFullViewSize; otherwise the reduced view is
    // used.
    if (size.columns >= kFullViewSize.columns && size.rows >= kFullViewSize.rows)
        return full_view(screen, folders, status);
    return reduced_view(screen, folders, size, status);
}

// shown_ holds the lines sent last time. Changed or new lines are rewritten at their row, and rows
// past the new view are blanked, all in one write. A size change clears the screen and forgets
// shown_, so every line is repainted. Nothing is written when nothing changed.
void TerminalPainter::paint(const std::vector<std::string> &lines, TerminalSize size) {
    std::string out;
    if (size_ != size) {
        out += "\x1b[2J";
        shown_.clear();
        size_ = size;
    }
    for (std::size_t r = 0; r < lines.size(); ++r)
        if (r >= shown_.size() || shown_[r] != lines[r])
            out += cursor_to(r) + lines[r] + "\x1b[K";
    for (std::size_t r = lines.size(); r < shown_.size(); ++r)
        out += cursor_to(r) + "\x1b[K";
    shown_ = lines;
    if (!out.empty())
        write_all(fd_, out);
}

// Refuses a second guard while g_raw is set and reads the current mode. The raw mode turns off
// break signals, CR translation, parity checking, stripping and flow control; uses 8-bit
// characters; and turns off echo, line editing, extended input and signal keys. read returns as
// soon as one byte is in.
RawTerminal::RawTerminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    if (g_raw)
        throw std::runtime_error("the terminal is already in use by the front-end");
    termios mode{};
    if (!::isatty(in_fd) || ::tcgetattr(in_fd, &mode) != 0)
        throw std::runtime_error("standard input is not a terminal");
    termios raw = mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    // The saved state and every hook are in place before the mode changes, so anything that ends
    // the process right after tcsetattr still restores.
    g_saved.in_fd = in_fd;
    g_saved.out_fd = out_fd;
    g_saved.mode = mode;
    // The static initialiser runs once, so the atexit hook is registered once per process however
    // many guards are made in turn.
    static const bool hooked = [] {
        std::atexit(restore_at_exit);
        return true;
    }();
    (void)hooked;
    g_previous_terminate = std::set_terminate(restore_and_terminate);
    install_signal_handlers();
    g_raw = 1;
    // TCSAFLUSH also discards input typed before the switch.
    if (::tcsetattr(in_fd, TCSAFLUSH, &raw) != 0) {
        g_raw = 0;
        remove_signal_handlers();
        std::set_terminate(g_previous_terminate);
        throw std::runtime_error("cannot put the terminal into raw mode");
    }
    write_all(out_fd, kEnterScreen);
}

// Restores the terminal, which does nothing if a signal or exit already did, then puts back the
// signal actions and the terminate handler the constructor replaced.
RawTerminal::~RawTerminal() {
    restore_terminal();
    remove_signal_handlers();
    std::set_terminate(g_previous_terminate);
}

// Asks the output, then the input, for the window size. A failure or a zero dimension gives
// TerminalSize's defaults of 80 x 24.
TerminalSize RawTerminal::size() const {
    winsize w{};
    if ((::ioctl(out_fd_, TIOCGWINSZ, &w) == 0 || ::ioctl(in_fd_, TIOCGWINSZ, &w) == 0) &&
        w.ws_col > 0 && w.ws_row > 0)
        return {w.ws_col, w.ws_row};
    return {};
}

TerminalDriver::TerminalDriver(const RawTerminal &terminal, int in_fd, int out_fd)
    : terminal_(terminal), in_fd_(in_fd), painter_(out_fd) {}

// Key presses held for a while, as the terminal has no releases: the buttons go down when a key
// is read and up when its hold runs out.
std::optional<ControllerSample> TerminalDriver::sample(std::uint64_t now) {
    // Releases every controller button no hold keeps and presses those held, so a key's button
    // stays down exactly while its hold lasts.
    const std::uint32_t held = held_.down(now);
    controller_.up(controller_.state().buttons & ~held);
    controller_.down(held);
    return controller_.sample(now);
}

void TerminalDriver::act(Machine &machine) {
    const std::uint64_t now = machine.system().now;
    // Sets the next event at the next multiple of kFrameUs after now: with kFrameUs 1000 and now
    // 2500, it is 3000.
    next_poll_ = (now / kFrameUs + 1) * kFrameUs;
    read_keys(machine);
    if (!machine.system().end)
        refresh(machine);
}

// Like act, but leaves next_poll_ as it is.
void TerminalDriver::poll(Machine &machine) {
    read_keys(machine);
    if (!machine.system().end)
        refresh(machine);
}

// Drains all input that is ready, using poll with a zero timeout, and presses each key read in
// this call at the same now. A quit key ends the run at once, leaving the rest of that read
// unused. A ready descriptor that reads zero bytes, fails, or reports no POLLIN is taken as the
// terminal gone.
void TerminalDriver::read_keys(Machine &machine) {
    const std::uint64_t now = machine.system().now;
    for (;;) {
        pollfd p{in_fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        if (p.revents & POLLIN) {
            char bytes[256];
            const ssize_t n = ::read(in_fd_, bytes, sizeof bytes);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0) {
                for (const KeyEvent &e : decoder_.feed(std::string_view(bytes, n))) {
                    if (e.kind == KeyEvent::Kind::Quit) {
                        machine.finish(kExitInterrupted, "left with " + std::string(e.quit_key));
                        return;
                    }
                    held_.press(e.buttons, now);
                }
                continue;
            }
        }
        machine.finish(kExitInterrupted, "the terminal went away");
        return;
    }
}

// Runs the text reader only when the screen's pixels differ from the last image read. The folder
// survey reruns when the sceIoRename count changes or kSurveyEveryUs has passed; renames_seen_
// starts empty, so the first refresh always surveys. The size is read on every refresh, so a
// resize shows by the next frame.
void TerminalDriver::refresh(Machine &machine) {
    const std::uint64_t now = machine.system().now;
    RgbImage image = machine.screen();
    if (!last_image_ || last_image_->rgb != image.rgb) {
        screen_ = split_lines(to_text(reader_.read(image)));
        last_image_ = std::move(image);
    }
    const std::uint64_t renames = machine.calls("sceIoRename");
    if (renames_seen_ != renames || now - surveyed_at_ >= kSurveyEveryUs) {
        folders_ = survey_folders(machine.memory_stick().root());
        renames_seen_ = renames;
        surveyed_at_ = now;
    }
    const TerminalSize size = terminal_.size();
    painter_.paint(compose_view(screen_, folders_, size, machine.debugger_state()), size);
}

// terminal is declared before driver, so the driver is destroyed first, and the terminal is
// restored whether run returns or throws.
RunEnd run_on_terminal(Machine &machine, int in_fd, int out_fd, SampleObserver *recorder) {
    RawTerminal terminal(in_fd, out_fd);
    TerminalDriver driver(terminal, in_fd, out_fd);
    driver.controller().observe_samples(recorder);
    return machine.run(&driver);
}

} // namespace zelvo
