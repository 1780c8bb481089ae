// What the worker's JavaScript calls: plain C functions over one WebSession. Strings go out as
// UTF-8 in a buffer that lives until the next call that returns one. Nothing throws past here: an
// exception the machine did not expect stops the run, and zh_failure() says why.
#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/script.h"
#include "handheld/frontends/web/web_session.h"
#include "handheld/memory_stick/stick_rules.h"
#include "tools/text/printable.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace zelvo;

std::unique_ptr<WebSession> session;
std::string text;                      // the last string handed out
std::vector<StickEntry> stick_entries; // a stick the page was given, entry by entry, to check
// Why the machine stopped, once an exception stopped it: written without allocating, as memory may
// have run out.
char failure[512] = "";

const char *hand_out(std::string value) {
    text = std::move(value);
    return text.c_str();
}

// `body`'s result, or `failed` once an exception stopped the machine (which is then let go).
template <class Result, class Body> Result guarded(Result failed, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        std::snprintf(failure, sizeof failure, "the machine stopped: it ran out of memory");
    } catch (const std::exception &e) {
        std::snprintf(failure, sizeof failure, "the machine stopped: %s", e.what());
    }
    session.reset();
    return failed;
}

// Why a file cannot be loaded, as the command says it, in zh_text(); the command's status.
int refused(const std::exception &e) {
    if (dynamic_cast<const LoadError *>(&e) != nullptr)
        hand_out(std::string("bad module file: ") + e.what());
    else if (dynamic_cast<const ScriptError *>(&e) != nullptr)
        hand_out(std::string("runaway limit: ") + e.what());
    else
        hand_out(e.what());
    return kExitBadInput;
}

} // namespace

extern "C" {

// Makes the demo Memory Stick at `folder` when there is none, first emptying it when `reset`.
// 0, or 1 with the reason in zh_text().
EMSCRIPTEN_KEEPALIVE int zh_prepare_stick(const char *folder, int reset) {
    try {
        if (reset)
            std::filesystem::remove_all(folder);
        if (!std::filesystem::exists(folder))
            make_demo_stick(folder);
        return 0;
    } catch (const std::exception &e) {
        hand_out(e.what());
        return 1;
    }
}

// Starts the module file or package given as `size` bytes at `bytes`, named `name`, for a run on
// the Memory Stick `ms0`, as `handheld run` with --runaway-limit (a duration, "none", or empty
// for the default) and --arg for each line of `arguments`. 0, or the command's status with its
// message in zh_text() ("bad module file: ..."). The bytes are the caller's to free.
EMSCRIPTEN_KEEPALIVE int zh_load(const char *name, const std::uint8_t *bytes, std::size_t size,
                                 const char *ms0, const char *runaway_limit,
                                 const char *arguments) {
    session.reset();
    failure[0] = '\0';
    try {
        WebRunOptions options;
        options.ms0 = ms0;
        if (*runaway_limit != '\0')
            options.runaway_limit = zelvo::runaway_limit(parse_limit(runaway_limit));
        for (std::string_view rest = arguments; !rest.empty();) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            options.arguments.emplace_back(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        session = std::make_unique<WebSession>(
            parse_program(std::span<const std::uint8_t>(bytes, size), name), options);
        std::string notes;
        for (const std::string &line : session->notes())
            notes += line + "\n";
        hand_out(notes);
        return kExitOk;
    } catch (const std::exception &e) {
        session.reset(); // a load that failed leaves nothing to run
        return refused(e);
    }
}

// Checks a file the page is given before it copies it: `head` its first `length` bytes (64 when it
// has them: kFileHead), `size` its size, `name` what messages call it. 0, or the status zh_load
// would give for it with the same message in zh_text() (no ELF magic number, a package's header
// that cannot be, larger than any module file or package).
EMSCRIPTEN_KEEPALIVE int zh_check(const char *name, const std::uint8_t *head, int length,
                                  double size) {
    try {
        check_program_start(name, {head, static_cast<std::size_t>(std::max(length, 0))},
                            static_cast<std::uint64_t>(std::max(size, 0.0)));
        return kExitOk;
    } catch (const std::exception &e) {
        return refused(e);
    }
}

// A stick the page was given (an upload's), checked by the Memory Stick's own rules before
// anything of it is written: zh_stick_entry() for each entry in the zip's order, `path` the UTF-8
// bytes at `path` (`length` of them: a name may hold any byte), then zh_check_stick(): 0, or 1
// with "ENTRY: REASON" in zh_text(). Either way the entries are forgotten.
EMSCRIPTEN_KEEPALIVE void zh_stick_entry(const char *path, std::size_t length, int folder,
                                         double size) {
    stick_entries.push_back(
        {std::string(path, length), folder != 0, static_cast<std::uint64_t>(std::max(size, 0.0))});
}

EMSCRIPTEN_KEEPALIVE int zh_check_stick() {
    const std::vector<StickEntry> entries = std::exchange(stick_entries, {});
    const std::optional<StickRefusal> refusal = check_stick(entries);
    if (!refusal)
        return 0;
    hand_out(printable(refusal->path) + ": " + printable(refusal->reason));
    return 1;
}

// One turn of the run: -1 while it goes on (zh_idle_ms() says when to come back), else its exit
// status, with the message in zh_text().
EMSCRIPTEN_KEEPALIVE int zh_turn() {
    const int status = guarded(-1, [] {
        if (!session)
            return int{kExitBadInput};
        const std::optional<RunEnd> end = session->turn();
        if (!end)
            return -1;
        hand_out(end->message);
        return end->status;
    });
    if (failure[0] == '\0')
        return status;
    hand_out(failure);
    return kExitFault;
}

// Why an exception stopped the machine; empty while it did not.
EMSCRIPTEN_KEEPALIVE const char *zh_failure() {
    return failure;
}

EMSCRIPTEN_KEEPALIVE double zh_idle_ms() {
    return session ? session->idle_ms() : 0;
}

// 1 when the last zh_idle_ms() was lengthened for a still picture (a menu read at a few wakes a
// second), else 0.
EMSCRIPTEN_KEEPALIVE int zh_still_wait() {
    return session && session->still_wait() ? 1 : 0;
}

// 1 when the last turn ended at its bound (the module busy, or the worker kept from the CPU),
// 0 when it ended to wait.
EMSCRIPTEN_KEEPALIVE int zh_turn_cut() {
    return session && session->turn_cut() ? 1 : 0;
}

// The canvas's RGBA pixels (480 x 272) when the picture changed, else null.
EMSCRIPTEN_KEEPALIVE const std::uint8_t *zh_frame() {
    return guarded(static_cast<const std::uint8_t *>(nullptr), []() -> const std::uint8_t * {
        const std::vector<std::uint8_t> *pixels = session ? session->frame() : nullptr;
        return pixels ? pixels->data() : nullptr;
    });
}

// What the page holds: the buttons' word and the stick's bytes, since `when` (milliseconds on the
// worker's clock, which is the steady clock's).
EMSCRIPTEN_KEEPALIVE void zh_hold(std::uint32_t buttons, int stick_x, int stick_y, double when) {
    guarded(0, [&] {
        if (!session)
            return 0;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point at(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(when)));
        session->driver().hold(ControllerSample(buttons, static_cast<std::uint8_t>(stick_x),
                                                static_cast<std::uint8_t>(stick_y)),
                               std::min(at, Clock::now()));
        return 0;
    });
}

EMSCRIPTEN_KEEPALIVE void zh_pause(int paused) {
    if (session)
        session->driver().set_paused(paused != 0);
}

EMSCRIPTEN_KEEPALIVE void zh_fast(int fast) {
    if (session)
        session->driver().set_fast(fast != 0);
}

// The folder panel of the run's Memory Stick, or of the one at `folder` when no run is loaded.
EMSCRIPTEN_KEEPALIVE const char *zh_panel(const char *folder) {
    return guarded<const char *>(
        "", [folder] { return hand_out(session ? session->panel() : panel_text(folder)); });
}

// The tree of the run's Memory Stick, or of the one at `folder` when no run is loaded.
EMSCRIPTEN_KEEPALIVE const char *zh_tree(const char *folder) {
    return guarded<const char *>(
        "", [folder] { return hand_out(session ? session->tree() : tree_listing(folder)); });
}

EMSCRIPTEN_KEEPALIVE const char *zh_recording() {
    return guarded<const char *>("", [] { return hand_out(session ? session->recording() : ""); });
}

// The screen as it is now, RGBA (480 x 272), for a screenshot; null before a run.
EMSCRIPTEN_KEEPALIVE const std::uint8_t *zh_screen_rgba() {
    return guarded<const std::uint8_t *>(
        nullptr, [] { return session ? session->screen_rgba().data() : nullptr; });
}

// The screen's text as the text reader reads it: 34 lines of 68 characters.
EMSCRIPTEN_KEEPALIVE const char *zh_screen_text() {
    return guarded<const char *>(
        "", [] { return hand_out(session ? session->machine().screen_text() : ""); });
}

// Renames the module has made: the page keeps the Memory Stick after each.
EMSCRIPTEN_KEEPALIVE double zh_renames() {
    return session ? static_cast<double>(session->machine().calls("sceIoRename")) : 0;
}

// The loaded module's own name (its module record's), for the page's heading and file names.
EMSCRIPTEN_KEEPALIVE const char *zh_module_name() {
    return guarded<const char *>("",
                                 [] { return hand_out(session ? session->module_name() : ""); });
}

// How long the last picture took to render, for the page's figures.
EMSCRIPTEN_KEEPALIVE double zh_picture_ms() {
    return session ? session->driver().picture_ms() : 0;
}

// Guest instructions so far, for the page's figures.
EMSCRIPTEN_KEEPALIVE double zh_instructions() {
    return session ? static_cast<double>(session->machine().cpu().instructions()) : 0;
}

EMSCRIPTEN_KEEPALIVE const char *zh_text() {
    return text.c_str();
}

} // extern "C"
