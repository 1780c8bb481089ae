// The interactive front-end: the handheld's screen as text in a frame of 68 x 34 in the terminal,
// the folder panel beside it, the keyboard as the buttons, paced by the wall clock.
//
// Keys: arrows = directional pad, x cross, o circle, s square, t triangle, q left trigger,
// e right trigger, Enter START, Backspace SELECT; Ctrl-C leaves at once. The terminal has no key
// releases, so each key press holds its button for a few sample periods, as a thumb would; the
// terminal's own key repeat keeps a held key's button down.
//
// The terminal is put into raw mode for the run and restored on every way out: a normal end, an
// exception, exit(), a fatal signal (the signal then does what it did before), SIGINT, SIGTERM
// and SIGHUP.
#pragma once

#include "handheld/frontends/folder_panel.h"
#include "handheld/machine.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

namespace zelvo {

// Whether the front-end can be used: both descriptors are terminals.
bool interactive_terminal(int in_fd, int out_fd);

// ---- keys ----

struct KeyEvent {
    enum class Kind { Button, Quit };
    Kind kind = Kind::Button;
    std::uint32_t buttons = 0;
    std::string_view quit_key = {}; // how the person left: "Ctrl-C", "Ctrl-Q"

    friend bool operator==(const KeyEvent &, const KeyEvent &) = default;
};

// Turns the terminal's bytes into button presses. Escape sequences may arrive split across
// reads: an incomplete one waits for the rest. Unknown keys and sequences are dropped.
class KeyDecoder {
  public:
    std::vector<KeyEvent> feed(std::string_view bytes);

  private:
    std::string pending_; // the start of an escape sequence
};

// Buttons held by key presses: each press keeps its buttons down for `hold_us` of virtual time
// from the moment it was read; a repeat of the key extends it.
class HeldButtons {
  public:
    static constexpr std::uint64_t kDefaultHoldUs = 5 * kFrameUs;

    explicit HeldButtons(std::uint64_t hold_us = kDefaultHoldUs) : hold_us_(hold_us) {}
    void press(std::uint32_t buttons, std::uint64_t now);
    std::uint32_t down(std::uint64_t now) const;

  private:
    struct Hold {
        std::uint32_t buttons;
        std::uint64_t until;
    };
    std::uint64_t hold_us_;
    std::vector<Hold> holds_;
};

// ---- the view ----

struct TerminalSize {
    int columns = 80;
    int rows = 24;
    friend bool operator==(const TerminalSize &, const TerminalSize &) = default;
};

// The full view: the framed screen (70 x 36), the panel beside it, two legend lines below, and
// the terminal's last column left free.
inline constexpr int kFrameColumns = kTextColumns + 2;
inline constexpr int kFrameRows = kTextRows + 2;
inline constexpr int kPanelGap = 2;
inline constexpr int kLegendRows = 2;
inline constexpr TerminalSize kFullViewSize = {kFrameColumns + kPanelGap + kPanelWidth + 1,
                                               kFrameRows + kLegendRows};

// The lines to show for `screen` (34 rows of text), the folders and `status` (the debugger's
// state, if any: "waiting for gdb on 127.0.0.1:2345") on a terminal of `size`: the full view when
// it fits, the status at the foot of the panel; else a message saying so and a reduced view (the
// status, the screen's non-blank rows, the folders in short, the keys; the screen keeps at least
// half of the rows). Never more lines than `size.rows`, and no line of `size.columns` characters
// or more (the last column is kept free so that nothing wraps).
std::vector<std::string> compose_view(std::span<const std::string> screen,
                                      std::span<const FolderStatus> folders, TerminalSize size,
                                      std::string_view status = {});

// Writes views to the terminal, only the lines that changed since the last one.
class TerminalPainter {
  public:
    explicit TerminalPainter(int out_fd) : fd_(out_fd) {}
    void paint(const std::vector<std::string> &lines, TerminalSize size);

  private:
    int fd_;
    std::optional<TerminalSize> size_;
    std::vector<std::string> shown_;
};

// ---- the terminal ----

// Raw mode (no echo, no line editing, no signals from keys, bytes as typed) and the alternate
// screen with the cursor hidden, for as long as the guard lives; restored on every way out.
// Only one guard may be active at a time.
class RawTerminal {
  public:
    // Throws std::runtime_error when `in_fd` is not a terminal or its mode cannot be set.
    RawTerminal(int in_fd, int out_fd);
    ~RawTerminal();
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

    TerminalSize size() const;

  private:
    int in_fd_;
    int out_fd_;
};

// Drives the machine from the keyboard and shows it: reads keys and redraws at every frame of
// virtual time, including while the module waits in a delay.
class TerminalDriver : public Driver {
  public:
    TerminalDriver(const RawTerminal &terminal, int in_fd, int out_fd);

    std::optional<std::uint64_t> next_event() override { return next_poll_; }
    void act(Machine &machine) override;
    // Between frames too (a module that never waits has none), so that Ctrl-C acts and the
    // view shows what is drawn whatever the module is doing.
    void poll(Machine &machine) override;
    std::optional<ControllerSample> sample(std::uint64_t now) override;
    // The controller the keys move, for a recorder to watch.
    Controller &controller() { return controller_; }

  private:
    void read_keys(Machine &machine);
    void refresh(Machine &machine);

    const RawTerminal &terminal_;
    int in_fd_;
    KeyDecoder decoder_;
    HeldButtons held_;
    Controller controller_;
    TerminalPainter painter_;
    TextReader reader_;
    std::uint64_t next_poll_ = 0;
    std::optional<RgbImage> last_image_;
    std::vector<std::string> screen_;
    std::vector<FolderStatus> folders_;
    std::optional<std::uint64_t> renames_seen_;
    std::uint64_t surveyed_at_ = 0;
};

// Runs `machine` (made with RunOptions::realtime) interactively until it ends or Ctrl-C; the
// terminal is restored before this returns or throws. `recorder`, when given, watches the samples.
RunEnd run_on_terminal(Machine &machine, int in_fd, int out_fd, SampleObserver *recorder = nullptr);

} // namespace zelvo
