#include "handheld/machine.h"

#include "handheld/services/errors.h"
#include "tools/text/printable.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

namespace zelvo {

namespace {

constexpr std::uint32_t kStubWords[2] = {0x03E00008, 0x00000000}; // jr ra; nop

// A poll that held the run this long was a pause (or a debugger's stop): paced time goes on from
// where it stood. A shorter one is a hiccup of a loaded host, which the clock catches up on, so
// that a person's held key lasts as long in virtual time as on the wall clock.
constexpr std::chrono::milliseconds kPauseAtLeast{250};

std::string time_stamp(std::uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "[%4llu.%06llu]",
                  static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us % 1000000));
    return text;
}

std::string show_result(std::int32_t result) {
    return result < 0 || result >= 0x01000000 ? show_hex(static_cast<std::uint32_t>(result))
                                              : std::to_string(result);
}

// The process's peak resident memory (VmHWM), where the system tells it. (The kernel's
// ru_maxrss of a process also counts its parent's memory when it was spawned from it.)
std::optional<double> peak_memory_mb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

// Checked before anything is made: a trace with nowhere to go would be lost.
RunOptions traceable(RunOptions options, const std::ostream *out) {
    if (options.trace && out == nullptr)
        throw std::invalid_argument("a traced run needs a stream to write its trace to");
    return options;
}

std::vector<std::uint8_t> argument_block(const RunOptions &options) {
    std::vector<std::uint8_t> block;
    const auto add = [&block](std::string_view text) {
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
    };
    if (options.module_path_argument)
        add(kDefaultModulePath);
    for (const std::string &a : options.arguments)
        add(a);
    return block;
}

} // namespace

Machine::Machine(const ModuleFile &module, RunOptions options, std::ostream *out,
                 const CpuFactory &make_core)
    : options_(traceable(std::move(options), out)), out_(out), cpu_(make_core(memory_)),
      system_(memory_, module.record.gp), stick_(options_.ms0), services_(system_, stick_),
      calls_(service_table().size()), pacer_(options_.realtime) {
    memory_.write(module.image_begin, module.image);
    const std::uint32_t begin =
        module.image_begin / PartitionAllocator::kAlign * PartitionAllocator::kAlign;
    if (system_.allocator.allocate(module.record.name, PartitionAllocator::Placement::Address,
                                   module.image_end - begin, begin) < 0)
        throw LoadError("the module image cannot be placed in user RAM");
    bind(module);
    start_loader_thread(module.start_entry);
}

void Machine::bind(const ModuleFile &module) {
    for (const ModuleImport &lib : module.imports)
        for (const ImportedFunction &f : lib.functions) {
            StubBinding b;
            b.library = lib.name;
            b.nid = f.nid;
            b.function = std::string(function_name(lib.name, f.nid));
            b.service = find_service(lib.name, f.nid);
            // Every stub returns at once; the hook on its first word does the work.
            memory_.write32(f.stub, kStubWords[0]);
            memory_.write32(f.stub + 4, kStubWords[1]);
            stubs_[f.stub] = std::move(b);
        }
    cpu_->set_stubs(module.stub_begin, module.stub_end,
                    [this](std::uint32_t stub) { on_stub(stub); });
}

std::vector<std::string> Machine::unbound_imports() const {
    std::vector<std::string> lines;
    for (const auto &[stub, b] : stubs_)
        if (b.service == nullptr)
            lines.push_back(printable(b.library) + " " + show_hex(b.nid) +
                            (b.function.empty() ? "" : " (" + b.function + ")") + " stub " +
                            show_hex(stub));
    std::sort(lines.begin(), lines.end());
    return lines;
}

void Machine::start_loader_thread(std::uint32_t entry) {
    const std::int32_t uid = system_.threads.create(kLoaderThreadName, entry, kLoaderPriority,
                                                    kLoaderStackSize, kUserThreadAttribute, 0);
    if (uid < 0)
        throw LoadError("the loader's thread cannot be created: " +
                        show_hex(static_cast<std::uint32_t>(uid)));
    const std::vector<std::uint8_t> block = argument_block(options_);
    if (system_.threads.start(uid, block, false) < 0)
        throw LoadError("the argument block does not fit the loader's stack");
}

RunEnd Machine::run(Driver *driver) {
    start(driver);
    while (!system_.end)
        step();
    return end_run();
}

void Machine::start(Driver *driver) {
    driver_ = driver;
    system_.input = driver;
    wall_start_ = Clock::now();
    next_poll_ = wall_start_ + kPollInterval;
    pacer_.anchor(system_.now);
    if (debugger_ != nullptr) {
        const Clock::time_point since = Clock::now();
        debugger_holds_ = true;
        debugger_->started(*this);
        debugger_holds_ = false;
        set_aside(since, true);
    }
}

std::optional<RunEnd> Machine::resume() {
    in_turns_ = true;
    // At least one step, and a turn of at most one look-up's interval from now: a host that
    // came back after a wait finds its look-up overdue, which its first step takes.
    const Clock::time_point turn_end = Clock::now() + kPollInterval;
    resume_at_ = Clock::time_point{};
    do
        step();
    while (!system_.end && resume_at_ == Clock::time_point{} && Clock::now() < turn_end);
    if (system_.end)
        return end_run();
    turn_cut_ = resume_at_ == Clock::time_point{};
    if (turn_cut_)
        resume_at_ = Clock::now();
    return std::nullopt;
}

// One pass of the run: a look-up when due, then a thread's slice or the clock moved on.
void Machine::step() {
    poll_if_due();
    if (system_.end)
        return;
    if (debugger_ != nullptr) {
        debugger_holds_ = true;
        const Clock::duration held = debugger_->at_rest(*this);
        debugger_holds_ = false;
        if (held != Clock::duration::zero())
            set_aside(Clock::now() - held, true);
        if (system_.end)
            return;
    }
    if (GuestThread *thread = system_.threads.schedule())
        run_thread(*thread);
    else
        advance_clock();
}

RunEnd Machine::end_run() {
    wall_elapsed_ = Clock::now() - wall_start_;
    if (debugger_ != nullptr)
        debugger_->ended(*this, *system_.end);
    return *system_.end;
}

void Machine::poll_driver() {
    if (driver_ != nullptr)
        driver_->poll(*this);
}

void Machine::finish(int status, std::string message) {
    if (system_.end || leaving_)
        return;
    if (debugger_holds_) { // the module stands still: nothing of its instant is left to finish
        system_.finish(status, std::move(message), EndCause::Outside);
        return;
    }
    leaving_ = RunEnd{status, std::move(message), EndCause::Outside};
    leaving_since_ = std::clock();
}

void Machine::leave() {
    system_.finish(leaving_->status, std::move(leaving_->message), EndCause::Outside);
}

void Machine::set_aside(Clock::time_point since, bool debugger) {
    const Clock::time_point after = Clock::now();
    const Clock::duration held = after - since;
    busy_since_ += held;
    // A debugger's stop, however short, ends where the module goes on: so does paced time.
    if ((debugger || held > kPauseAtLeast) && pacer_.paced())
        pacer_.anchor(system_.now);
    next_poll_ = after + kPollInterval;
}

void Machine::poll_if_due() {
    const Clock::time_point now = Clock::now();
    if (now < next_poll_)
        return;
    // Time the driver or the debugger held the run (a pause, a stop) is neither the module's nor
    // the clock's.
    poll_driver();
    debugger_holds_ = true;
    const bool stopped = debugger_ != nullptr && !system_.end && debugger_->poll(*this);
    debugger_holds_ = false;
    set_aside(now, stopped);
    if (leaving_ &&
        std::chrono::duration<double>(static_cast<double>(std::clock() - leaving_since_) /
                                      CLOCKS_PER_SEC) >= kLeaveWithin)
        leave(); // the module does not finish its instant: stopped where it stands
}

bool Machine::advance_clock() {
    const std::optional<std::uint64_t> wake = system_.threads.next_wake();
    const std::optional<std::uint64_t> event =
        driver_ != nullptr ? driver_->next_event() : std::nullopt;
    const std::uint64_t event_at = event.value_or(UINT64_MAX);
    const std::uint64_t target = std::min(wake.value_or(UINT64_MAX), event_at);
    if (leaving_ && target > system_.now) {
        leave(); // everything due at this instant is done
        return false;
    }
    if (!wake && !event) {
        system_.finish(kExitStuck, "the run can never go on: no thread can run and no wake-up "
                                   "is pending" +
                                       describe_waits());
        return false;
    }
    if (options_.time_limit_us && target > *options_.time_limit_us) {
        system_.now = std::max(system_.now, *options_.time_limit_us);
        char limit[48];
        std::snprintf(limit, sizeof limit, "%g s", *options_.time_limit_us / 1e6);
        system_.finish(kExitTimeLimit,
                       std::string("the run reached its limit of ") + limit +
                           " of virtual time (--time-limit)",
                       EndCause::Outside);
        return false;
    }
    if (target > system_.now && pacer_.paced() && !wait_paced(target))
        return true; // something happened meanwhile: look again
    system_.now = std::max(system_.now, target);
    if (event_at <= system_.now) {
        driver_->act(*this);
        return true;
    }
    system_.threads.wake_due(system_.now,
                             [this](GuestThread &thread) { keep_watched_write(thread); });
    return true;
}

void Machine::keep_watched_write(const GuestThread &thread) {
    if (const std::optional<WatchedAccess> write = cpu_->take_watched_write())
        watched_writes_.try_emplace(thread.uid, *write);
}

// Sleeps until `target` falls due, looking up at every poll; false when the run ended (or was
// asked to end) or pacing stopped meanwhile.
bool Machine::wait_paced(std::uint64_t target) {
    for (;;) {
        const Clock::time_point due = pacer_.due(target);
        if (Clock::now() >= due)
            return true;
        if (in_turns_) {
            // The host has the thread meanwhile, and comes back at once for anything that
            // happens: no look-up is due before `due`.
            resume_at_ = due;
            return false;
        }
        std::this_thread::sleep_until(std::min(due, next_poll_));
        poll_if_due();
        if (system_.end || leaving_ || !pacer_.paced())
            return false;
    }
}

std::string Machine::describe_waits() const {
    constexpr std::size_t kNamed = 8; // a module may leave thousands
    std::string text;
    std::size_t named = 0;
    for (const auto &[uid, t] : system_.threads.threads()) {
        if (named++ == kNamed) {
            text +=
                "; " + std::to_string(system_.threads.threads().size() - kNamed) + " threads more";
            break;
        }
        text += "; thread " + printable(t.name) +
                (t.state == ThreadState::Dormant ? " never started" : " is stuck");
    }
    return text;
}

void Machine::run_thread(GuestThread &thread) {
    cpu_->restore(thread.context);
    if (busy_uid_ != thread.uid) {
        busy_uid_ = thread.uid;
        busy_since_ = Clock::now();
        busy_calls_ = 0;
    }
    if (thread.in_call) {
        // Its blocking call is over: it goes on where the stub returns to.
        thread.in_call = false;
        thread.context.pc = thread.context.gpr[kRa];
    }
    if (const auto write = watched_writes_.find(thread.uid); write != watched_writes_.end()) {
        // Its call wrote watched memory: it stops where the call returned to, before going on.
        RunOutcome outcome;
        outcome.kind = RunOutcome::Kind::Probed;
        outcome.pc = thread.context.pc;
        outcome.watched = write->second;
        watched_writes_.erase(write);
        if (debugger_ != nullptr) {
            show_debugger(thread, outcome);
            return;
        }
    }
    Slice slice;
    slice.end = next_poll_;
    if (debugger_ != nullptr) {
        slice.instructions = debugger_->allowance(thread);
        if (slice.instructions == 0) {
            RunOutcome outcome;
            outcome.kind = RunOutcome::Kind::Probed;
            outcome.pc = thread.context.pc;
            show_debugger(thread, outcome);
            return;
        }
        slice.pass_first = debugger_->lets_go(thread);
    }
    const std::uint64_t before = cpu_->instructions();
    const RunOutcome outcome = cpu_->run(thread.context.pc, slice);
    system_.threads.ran(thread, cpu_->instructions() - before);
    switch (outcome.kind) {
    case RunOutcome::Kind::Preempted:
        // The same thread goes on after the machine has looked up from it.
        thread.context = cpu_->save();
        thread.context.pc = outcome.pc;
        check_runaway(thread, outcome.pc);
        return;
    case RunOutcome::Kind::Probed:
        // Stopped for the debugger; the same thread goes on afterwards, as it may have left it.
        show_debugger(thread, outcome);
        return;
    case RunOutcome::Kind::Stopped:
        // Stopped on a stub's first word: while it waits the thread shows its pc there, and the
        // call is over once it goes on at ra.
        thread.context = cpu_->save();
        thread.context.pc = outcome.pc;
        thread.in_call = true;
        keep_watched_write(thread); // written before the call made it wait
        system_.threads.yield_running();
        break;
    case RunOutcome::Kind::ThreadReturned: {
        const std::uint32_t status = cpu_->reg(kV0);
        if (options_.trace)
            trace(thread, "thread " + printable(thread.name) + " returned " +
                              show_result(static_cast<std::int32_t>(status)) + " and ended");
        system_.threads.end(thread);
        break;
    }
    case RunOutcome::Kind::Fault: {
        std::string message =
            "CPU fault in thread " + printable(thread.name) + ": " + outcome.fault;
        if (debugger_ != nullptr && show_debugger(thread, outcome))
            return; // the debugger went back to before the fault
        system_.finish(kExitFault, std::move(message));
        break;
    }
    }
    busy_uid_ = 0;
}

bool Machine::show_debugger(GuestThread &thread, const RunOutcome &outcome) {
    thread.context = cpu_->save();
    thread.context.pc = outcome.pc;
    const Clock::time_point since = Clock::now();
    const std::uint64_t restores = restores_;
    debugger_holds_ = true;
    debugger_->stopped(*this, thread, outcome);
    debugger_holds_ = false;
    set_aside(since, true);
    return restores_ != restores;
}

Machine::State Machine::state() const {
    return {system_.state(), services_.state(), stick_.state(), calls_, watched_writes_};
}

std::vector<std::string> Machine::restore(const State &state) {
    ++restores_;
    system_.restore(state.system);
    services_.restore(state.services);
    calls_ = state.calls;
    watched_writes_ = state.watched_writes;
    cpu_->take_watched_write(); // one made by whatever wrote memory back
    busy_uid_ = 0;              // a thread's wall-clock run starts afresh
    return stick_.restore(state.stick);
}

void Machine::check_runaway(const GuestThread &thread, std::uint32_t pc) {
    const Clock::duration busy = Clock::now() - busy_since_;
    // In the limit's own unit: "none" is its largest value, which no finer unit can hold.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(busy) < options_.runaway_limit)
        return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(busy).count());
    system_.finish(kExitFault,
                   "runaway loop: thread " + printable(thread.name) + " ran for " + seconds +
                       " s of wall-clock time without waiting (" + std::to_string(busy_calls_) +
                       " system calls in that time, none of them blocking), at PC " + show_hex(pc));
}

void Machine::on_stub(std::uint32_t stub) {
    const auto found = stubs_.find(stub);
    if (found == stubs_.end())
        return; // a stub's second word, or a gap between stub tables
    const StubBinding &b = found->second;
    GuestThread *thread = system_.threads.running();
    const auto name = [&b] { return b.function.empty() ? show_hex(b.nid) : b.function; };
    try {
        if (b.service == nullptr) {
            // Named as a fault is: the thread, and where it called from (the jump and link, two
            // instructions before its return address).
            system_.finish(kExitUnbound, "called an import that is not bound: library " +
                                             printable(b.library) + ", NID " + show_hex(b.nid) +
                                             (b.function.empty() ? "" : " (" + b.function + ")") +
                                             ", by thread " +
                                             (thread ? printable(thread->name) : "?") +
                                             " from PC " + show_hex(cpu_->reg(kRa) - 8));
            cpu_->stop();
            return;
        }
        ++busy_calls_;
        CallFrame frame(*cpu_, memory_, options_.trace);
        const auto failure = options_.failures.empty()
                                 ? options_.failures.end()
                                 : options_.failures.find(b.service->function);
        const bool forced = failure != options_.failures.end();
        std::int32_t result = b.service->invoke(services_, frame, !forced);
        if (forced)
            result = failure->second;
        ++calls_[static_cast<std::size_t>(b.service - service_table().data())];

        std::string call;
        if (options_.trace) {
            call = printable(b.library) + "." + name() + "(";
            for (std::size_t i = 0; i < frame.shown.size(); ++i)
                call += (i ? ", " : "") + frame.shown[i];
            call += ")";
        }

        if (thread->state == ThreadState::Waiting) {
            // Blocked: the result comes when the wait ends; stop here and go on at ra later.
            if (options_.trace) {
                auto on_wake = std::move(thread->on_wake);
                // By its identifier: a snapshot of the machine copies the thread, and this with it.
                thread->on_wake = [this, uid = thread->uid, call, on_wake = std::move(on_wake)]() {
                    const std::int32_t r = on_wake ? on_wake() : 0;
                    trace(*system_.threads.find(uid), call + " = " + show_result(r));
                    return r;
                };
            }
            cpu_->stop();
            return;
        }
        if (options_.trace)
            trace(*thread, call + " = " + show_result(result));
        if (system_.end) {
            cpu_->stop();
            return;
        }
        cpu_->set_reg(kV0, static_cast<std::uint32_t>(result));
    } catch (const std::exception &e) {
        // Nothing may unwind through the CPU emulator's frames.
        system_.finish(kExitFault,
                       "in " + printable(b.library) + "." + name() + " called by thread " +
                           (thread ? printable(thread->name) : "?") + ": " + printable(e.what()));
        cpu_->stop();
    }
}

void Machine::trace(const GuestThread &thread, const std::string &line) {
    // In one piece: an unbuffered trace file gets each line in one write.
    *out_ << time_stamp(system_.now) + ' ' + printable(thread.name) + ": " + line + '\n';
}

FramebufferView Machine::framebuffer() {
    const FramebufferSetting shown = services_.get<DisplayService>().shown();
    FramebufferView view;
    view.line_width = shown.width;
    view.format = shown.format;
    const std::uint32_t a = physical_address(shown.address);
    if (a >= kRamBase && a < kRamEnd) {
        view.memory = memory_.ram();
        view.offset = a - kRamBase;
    } else if (a >= kVramBase && a < kVramBase + kVramSize) {
        view.memory = memory_.vram();
        view.offset = a - kVramBase;
    } else if (a >= kVramUncachedBase && a < kVramUncachedBase + kVramSize) {
        view.memory = memory_.vram();
        view.offset = a - kVramUncachedBase;
    } // else nothing is shown: an empty view renders black
    return view;
}

bool Machine::framebuffer_written() {
    const std::span<const std::uint8_t> shown = shown_bytes(framebuffer());
    if (shown.empty())
        return false;
    const auto begin = static_cast<std::uint32_t>(shown.data() - memory_.arena());
    const auto end = static_cast<std::uint32_t>(begin + shown.size());
    return memory_.take_written(begin >> kPageBits, (end + kPageMask) >> kPageBits);
}

RgbImage Machine::screen() {
    return render(framebuffer());
}

ScreenCodes Machine::screen_codes() {
    return reader_.read(screen());
}

std::string Machine::screen_text() {
    return to_text(screen_codes());
}

std::uint64_t Machine::calls(std::string_view function) const {
    std::uint64_t total = 0;
    const std::span<const ServiceEntry> table = service_table();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].function == function)
            total += calls_[i];
    return total;
}

void Machine::write_stats(std::ostream &out) const {
    char line[160];
    const double wall = std::chrono::duration<double>(wall_elapsed_).count();
    std::snprintf(line, sizeof line, "virtual time %.6f s, wall-clock time %.3f s\n",
                  static_cast<double>(system_.now) / 1e6, wall);
    out << line;
    out << "instructions by thread:\n";
    const auto row = [&](const std::string &name, std::uint64_t instructions) {
        std::snprintf(line, sizeof line, "  %-24s %14llu\n", name.c_str(),
                      static_cast<unsigned long long>(instructions));
        out << line;
    };
    for (const auto &[uid, t] : system_.threads.threads())
        row(printable(t.name), t.instructions);
    for (const auto &[name, instructions] : system_.threads.ended_instructions())
        row(name.empty() ? "(other ended threads)" : printable(name) + " (ended)", instructions);
    row("(all)", system_.threads.instructions());
    out << "system calls:\n";
    std::map<std::string_view, std::uint64_t> by_name; // in the order of their names
    const std::span<const ServiceEntry> table = service_table();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (calls_[i] > 0)
            by_name[table[i].function] += calls_[i];
    for (const auto &[function, count] : by_name) {
        std::snprintf(line, sizeof line, "  %-32s %10llu\n", std::string(function).c_str(),
                      static_cast<unsigned long long>(count));
        out << line;
    }
    if (const std::optional<CodeCacheFigures> code = cpu_->code_cache_figures()) {
        std::snprintf(line, sizeof line,
                      "decoded code: %llu blocks, at most %.1f MB of its %.0f MB, %llu flushes\n",
                      static_cast<unsigned long long>(code->blocks),
                      static_cast<double>(code->peak) / (1 << 20),
                      static_cast<double>(code->budget) / (1 << 20),
                      static_cast<unsigned long long>(code->flushes));
        out << line;
        if (code->compiles) {
            const double blocks =
                static_cast<double>(std::max<std::uint64_t>(code->compiled_blocks, 1));
            std::snprintf(line, sizeof line,
                          "compiled code: %llu blocks, %.1f MB, %.1f us a block, %llu flushes\n",
                          static_cast<unsigned long long>(code->compiled_blocks),
                          static_cast<double>(code->compiled_bytes) / (1 << 20),
                          static_cast<double>(code->compile_nanoseconds) / 1e3 / blocks,
                          static_cast<unsigned long long>(code->compiled_flushes));
            out << line;
        }
    }
    if (const std::optional<double> peak = peak_memory_mb()) {
        std::snprintf(line, sizeof line, "peak memory %.1f MB\n", *peak);
        out << line;
    }
}

} // namespace zelvo
