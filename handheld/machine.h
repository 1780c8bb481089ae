// The virtual handheld: a loaded module on the CPU, its imports bound to the services, its
// threads scheduled on the virtual clock until the module ends or the run cannot go on.
#pragma once

#include "handheld/cpu/cpu.h"
#include "handheld/cpu/guest_memory.h"
#include "handheld/loader/module_file.h"
#include "handheld/memory_stick/memory_stick.h"
#include "handheld/pacer.h"
#include "handheld/screen/screen.h"
#include "handheld/screen/text_reader.h"
#include "handheld/services/service_table.h"
#include "handheld/services/system.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace zelvo {

inline constexpr const char *kDefaultModulePath = "ms0:/PSP/GAME150/ZELVORANDIKAST/EBOOT.PBP";
inline constexpr const char *kLoaderThreadName = "loader";
inline constexpr std::int32_t kLoaderPriority = 32;
inline constexpr std::uint32_t kLoaderStackSize = 0x40000;
inline constexpr std::uint32_t kUserThreadAttribute = 0x80000000;

// How often, in wall-clock time, the machine looks up from the module to its host: the
// driver's poll, Ctrl-C, a closed window, a debugger's interrupt.
inline constexpr std::chrono::milliseconds kPollInterval{20};

// How long a run ended from outside waits for the module to finish what is due at that moment of
// virtual time before it stops the module where it stands: far longer than any drawing takes,
// short enough that a person leaving a module that never waits is not kept. Counted in the
// process's own CPU time, so that a loaded host, which runs the module slower, does not cut an
// instant short (and a replay's end with it).
inline constexpr std::chrono::milliseconds kLeaveWithin{500};

struct RunOptions {
    std::filesystem::path ms0 = "ms0";
    bool module_path_argument = true;   // the argument block starts with the module's path
    std::vector<std::string> arguments; // then these
    bool trace = false;
    bool realtime = false;
    std::map<std::string, std::int32_t, std::less<>> failures; // function -> forced result
    // The run ends once its virtual time would pass this (microseconds); none: no limit.
    std::optional<std::uint64_t> time_limit_us;
    // A thread that runs this long in wall-clock time without waiting is a runaway.
    std::chrono::milliseconds runaway_limit{10'000};
};

// A runaway limit given in microseconds (at least a millisecond), or none: the largest.
inline std::chrono::milliseconds runaway_limit(std::optional<std::uint64_t> us) {
    return std::chrono::milliseconds(us ? std::max<std::uint64_t>(*us / 1000, 1)
                                        : std::chrono::milliseconds::max().count());
}

class Machine;

// What drives a run besides its threads: a script, a person at a terminal or a window.
class Driver : public InputSource {
  public:
    // The virtual time of its next action, or nullopt when it waits for samples or is done.
    virtual std::optional<std::uint64_t> next_event() = 0;
    // Runs the actions due at the machine's current time.
    virtual void act(Machine &machine) = 0;
    // Host events, at least every kPollInterval of wall-clock time whatever the module does (a
    // busy loop included) and while a paced clock waits. May end the run (Machine::finish), or
    // hold it by not returning (a pause: the virtual clock stands still meanwhile).
    virtual void poll(Machine &) {}
};

// Something outside the module that may stop it and look into it while it stands still: a
// debugger. The machine consults it where every thread's registers are saved in its context; any
// of these may hold the run by not returning, and the time it holds is nobody's: the virtual
// clock stands still, a busy thread is not charged for it, paced time goes on from its end.
class Debugger {
  public:
    virtual ~Debugger() = default;
    // Before the first instruction.
    virtual void started(Machine &machine) = 0;
    // At every look-up from the module, after the driver's poll (kPollInterval); whether it
    // held the run.
    virtual bool poll(Machine &machine) = 0;
    // The CPU stopped `thread` before outcome.pc because the probe asked for it (Probed), or at
    // a fault (Fault), which ends the run once this returns, unless the debugger put back an
    // earlier state meanwhile (Machine::restore): the run then goes on from there.
    virtual void stopped(Machine &machine, GuestThread &thread, const RunOutcome &outcome) = 0;
    // Whether `thread`, about to run, goes on from the instruction this debugger stopped it
    // before: that one instruction then runs unprobed and unwatched, once.
    virtual bool lets_go(const GuestThread &thread) = 0;
    // How many instructions `thread`, about to run, may run at most before the machine asks
    // again (a branch and its delay slot count whole); 0 stops it there for the debugger (as a
    // probe would, stopped() is told).
    virtual std::uint64_t allowance(const GuestThread &) { return UINT64_MAX; }
    // Between two steps of the run, every thread's registers saved in its context and none
    // running on the CPU: where the machine's state can be taken whole, or put back. Called
    // often: cheap. It may hold the run (a stop there): how long it held it.
    virtual std::chrono::steady_clock::duration at_rest(Machine &) { return {}; }
    // The run is over.
    virtual void ended(Machine &machine, const RunEnd &end) = 0;
    // What a person at the front-end should know of it ("waiting for gdb on 127.0.0.1:2345",
    // "stopped by gdb"); empty while it lets the module run.
    virtual std::string state() const { return {}; }
};

// One bound (or unbound) stub.
struct StubBinding {
    std::string library;
    std::uint32_t nid = 0;
    std::string function; // empty when no table knows the NID
    const ServiceEntry *service = nullptr;
};

// Makes the CPU core a machine runs on: the handheld's own, or another behind the same interface
// (the tests' reference emulator).
using CpuFactory = std::function<std::unique_ptr<Cpu>(GuestMemory &)>;

class Machine {
  public:
    // Everything of a run the machine holds, guest memory and the host folder aside: what a
    // snapshot saves and puts back.
    struct State {
        System::State system;
        Services::State services;
        MemoryStick::State stick;
        std::vector<std::uint64_t> calls; // by index in service_table()
        std::map<std::int32_t, WatchedAccess> watched_writes;
        auto fields() const { return std::tie(system, services, stick, calls, watched_writes); }
    };

    // Loads `module` into memory and binds its stubs; throws LoadError when it cannot be placed.
    // A traced run (RunOptions::trace) writes its lines to `out`.
    Machine(const ModuleFile &module, RunOptions options, std::ostream &out,
            const CpuFactory &make_core = make_cpu)
        : Machine(module, std::move(options), &out, make_core) {}
    // The same for a host that never traces. It needs no stream: the first one a process makes
    // sets up the C++ library's locales, which a page's first visit pays for in tens of ms.
    explicit Machine(const ModuleFile &module, RunOptions options,
                     const CpuFactory &make_core = make_cpu)
        : Machine(module, std::move(options), nullptr, make_core) {}

    // Runs until the module ends, the driver stops it, or it cannot go on.
    RunEnd run(Driver *driver);
    // The same run in turns, for a host that must have control back regularly and where nothing
    // may block (a browser's event loop): start() once, then resume() until it returns the end.
    // A turn ends after the next look-up from the module (kPollInterval), or where a paced clock
    // would sleep: resume_at() says when there is something to do again (the next event of the
    // virtual clock, a thread's wake-up or the driver's, falling due), unless the host brings
    // something sooner (an input through the driver).
    void start(Driver *driver);
    std::optional<RunEnd> resume();
    std::chrono::steady_clock::time_point resume_at() const { return resume_at_; }
    // Whether the last turn ended at its bound (the module busy, or the host's thread kept from the
    // CPU) rather than to wait: resume_at() is then its end.
    bool turn_cut() const { return turn_cut_; }
    // Consulted by the run from now on; none by default.
    void set_debugger(Debugger *debugger) { debugger_ = debugger; }
    // The driver consulted from now on, its input too (the timeline puts its replay of what came
    // before the one the run began with).
    void set_driver(Driver *driver) {
        driver_ = driver;
        system_.input = driver;
    }
    Driver *driver() const { return driver_; }
    // The debugger's state for the front-end to show (Debugger::state); empty without one.
    std::string debugger_state() const { return debugger_ != nullptr ? debugger_->state() : ""; }
    // The driver's poll, for a debugger that holds the run: the front-end stays alive meanwhile
    // and may end the run.
    void poll_driver();
    // Ends the run from outside the module (a person leaving, a script's stop or expectation):
    // once the module has done everything due at this moment of virtual time, so that nothing it
    // does at one instant (a drawing, a rename) is cut in two and a recording of the run replays
    // to the same end; at once while a debugger holds the run. A module still running
    // kLeaveWithin later (a loop that never waits) is stopped where it stands.
    void finish(int status, std::string message);
    // Whether the run has ended or been asked to end: a driver holding the run (a pause) lets go.
    bool ending() const { return system_.end.has_value() || leaving_.has_value(); }
    // Pacing by the wall clock (RunOptions::realtime) turned on or off during the run.
    void set_paced(bool paced) { pacer_.set_paced(paced, system_.now); }
    bool paced() const { return pacer_.paced(); }
    // The virtual time due at `wall` on a paced clock: where a person's input belongs when the
    // machine runs behind the wall clock (a slow redraw), so that a key held two seconds is held
    // two seconds of the module's time too.
    std::uint64_t paced_time(std::chrono::steady_clock::time_point wall) const {
        return pacer_.virtual_at(wall);
    }

    // What the display shows now: the framebuffer's bytes and how it reads them.
    FramebufferView framebuffer();
    // Whether the bytes the display shows now may have been written since the last call.
    bool framebuffer_written();
    RgbImage screen();
    ScreenCodes screen_codes();
    std::string screen_text();
    std::uint64_t calls(std::string_view function) const;

    State state() const;
    // Puts `state` back (guest memory is the caller's to put back first): pointers to threads
    // taken before are no longer valid, and the run goes on from there. What could not be put back
    // on the host folder (MemoryStick::restore), a line each.
    std::vector<std::string> restore(const State &state);

    System &system() { return system_; }
    const System &system() const { return system_; }
    Services &services() { return services_; }
    Cpu &cpu() { return *cpu_; } // for measurements and a debugger's probes
    GuestMemory &memory() { return memory_; }
    const GuestMemory &memory() const { return memory_; }
    MemoryStick &memory_stick() { return stick_; }
    const std::filesystem::path &ms0() const { return options_.ms0; }
    const std::unordered_map<std::uint32_t, StubBinding> &stubs() const { return stubs_; }
    // Imports no table binds, as "library NID" lines for the load report.
    std::vector<std::string> unbound_imports() const;
    // Per-thread instructions, per-function calls, virtual and wall-clock time.
    void write_stats(std::ostream &out) const;

  private:
    using Clock = std::chrono::steady_clock;

    void bind(const ModuleFile &module);
    void start_loader_thread(std::uint32_t entry);
    void step();
    RunEnd end_run();
    bool advance_clock();
    // Takes the end asked from outside: the run is over.
    void leave();
    bool wait_paced(std::uint64_t target);
    void poll_if_due();
    // After the driver or the debugger had the run from `since`: that time is nobody's.
    void set_aside(Clock::time_point since, bool debugger);
    void run_thread(GuestThread &thread);
    // Keeps a watched write the CPU has for `thread`'s call.
    Machine(const ModuleFile &module, RunOptions options, std::ostream *out,
            const CpuFactory &make_core);
    void keep_watched_write(const GuestThread &thread);
    // The thread, stopped where `outcome` says, as the debugger sees it until it lets it go on;
    // whether the debugger put back an earlier state meanwhile (`thread` is gone then).
    bool show_debugger(GuestThread &thread, const RunOutcome &outcome);
    void check_runaway(const GuestThread &thread, std::uint32_t pc);
    void on_stub(std::uint32_t stub);
    void trace(const GuestThread &thread, const std::string &line);
    std::string describe_waits() const;

    RunOptions options_;
    std::ostream *out_; // where a trace goes
    GuestMemory memory_;
    std::unique_ptr<Cpu> cpu_;
    System system_;
    MemoryStick stick_;
    Services services_;
    TextReader reader_;
    std::unordered_map<std::uint32_t, StubBinding> stubs_;
    std::vector<std::uint64_t> calls_; // by index in service_table()
    Driver *driver_ = nullptr;
    Debugger *debugger_ = nullptr;
    Pacer pacer_;
    Clock::time_point wall_start_;
    Clock::duration wall_elapsed_{};
    Clock::time_point next_poll_;
    bool in_turns_ = false;         // run by resume(): never sleeps
    Clock::time_point resume_at_{}; // where a turn stopped to wait
    bool turn_cut_ = false;
    // An end asked from outside, taken once the module's instant is over, and since when.
    std::optional<RunEnd> leaving_;
    std::clock_t leaving_since_ = 0; // CPU time
    bool debugger_holds_ = false;    // within a call to the debugger, which may hold the run
    std::uint64_t restores_ = 0;     // how often restore() was called

    // Writes into watched memory that services made for a thread's call as its wait ended (or
    // before it began): each stops its thread where the call returns, once it goes on.
    std::map<std::int32_t, WatchedAccess> watched_writes_;

    // The thread running since it last waited: when it began, and its calls since.
    std::int32_t busy_uid_ = 0;
    Clock::time_point busy_since_;
    std::uint64_t busy_calls_ = 0;
};

} // namespace zelvo
