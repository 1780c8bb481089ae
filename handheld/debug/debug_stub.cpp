#include "handheld/debug/debug_stub.h"

#include <iostream>

namespace zelvo::gdb {

namespace {

using Clock = std::chrono::steady_clock;

// Reads from the client per look while the module runs: a client that floods the stub cannot
// keep the module from running.
constexpr int kReadsPerPoll = 16;

StopEvent signal_stop(int signal, std::int32_t thread) {
    StopEvent stop;
    stop.signal = signal;
    stop.thread = thread;
    return stop;
}

} // namespace

DebugStub::DebugStub(Machine &machine, TcpServer server)
    : machine_(machine), server_(std::move(server)), target_(machine), timeline_(machine),
      reverse_(machine, timeline_, target_) {
    // A change made in the past starts a new history there.
    target_.on_edit([this] { timeline_.edited(); });
    // gdb prints an "E." reply's text: "Remote failure reply: E.one gdb client at a time ...".
    server_.set_refusal("+" + frame_packet("E.one gdb client at a time: another is attached to "
                                           "this handheld"));
}

void DebugStub::accept() {
    if (server_.accept_waiting() > 0)
        std::cerr << "handheld: refused a second gdb client: one is attached already" << std::endl;
}

std::string DebugStub::state() const {
    if (holding_)
        return "stopped by gdb";
    if (waiting_)
        return "waiting for gdb on " + server_.where();
    return {};
}

void DebugStub::wait_for_client() {
    waiting_ = true;
    while (!server_.connected() && !machine_.system().end) {
        server_.wait(kPollInterval);
        accept();
        machine_.poll_driver();
    }
    waiting_ = false;
    if (server_.connected() && !session_)
        greet();
}

void DebugStub::greet() {
    session_.emplace(target_);
    timeline_.start();
    reader_ = PacketReader();
    last_sent_.clear();
    interrupted_ = false;
}

void DebugStub::started(Machine &) {
    timeline_.take_input();
    wait_for_client();
    if (session_)
        hold(signal_stop(kSigTrap, target_.current_thread()));
}

bool DebugStub::poll(Machine &) {
    accept();
    if (server_.connected() && !session_) { // a client came while the module ran
        greet();
        hold(signal_stop(kSigTrap, target_.current_thread()));
        return true;
    }
    if (!session_)
        return false;
    for (int i = 0; i < kReadsPerPoll && session_; ++i) {
        const std::string bytes = server_.receive();
        if (bytes.empty())
            break;
        take(bytes);
    }
    if (session_ && !server_.connected())
        let_go(); // gone without a word: as if it had detached
    if (!session_ || !interrupted_)
        return false;
    interrupted_ = false;
    reverse_.cancel(); // going back, it stops where it has got to
    hold(signal_stop(kSigInt, target_.current_thread()));
    return true;
}

std::uint64_t DebugStub::allowance(const GuestThread &thread) {
    return reverse_.allowance(thread);
}

Clock::duration DebugStub::at_rest(Machine &) {
    Clock::duration held{};
    if (reverse_.active())
        if (const std::optional<StopEvent> stop = reverse_.at_rest(); stop && session_) {
            const Clock::time_point since = Clock::now();
            hold(*stop);
            held = Clock::now() - since;
        }
    timeline_.at_rest();
    return held;
}

void DebugStub::stopped(Machine &, GuestThread &thread, const RunOutcome &outcome) {
    if (!session_)
        return;
    if (outcome.kind == RunOutcome::Kind::Fault) {
        reverse_.cancel();
        target_.faulted(thread, outcome);
        hold(signal_stop(kSigSegv, thread.uid)); // the run ends with the fault after it
        return;
    }
    std::optional<StopEvent> stop =
        outcome.watched ? target_.watch_stop(*outcome.watched) : target_.take_stop();
    if (reverse_.active()) {
        // Going back: a point on the way, or where it goes. `thread` may be gone afterwards.
        if (const std::optional<StopEvent> there = reverse_.stopped(thread, outcome, stop))
            hold(*there);
        return;
    }
    if (stop) {
        stop->thread = thread.uid;
        hold(*stop);
    }
}

void DebugStub::ended(Machine &, const RunEnd &end) {
    if (session_ && session_->running())
        send_packet(Session::exited(end.status));
    server_.disconnect();
    session_.reset();
}

void DebugStub::hold(const StopEvent &stop) {
    const bool awaited = session_->running(); // else the client asks with '?'
    const std::string reply = session_->stopped(stop);
    stopped_thread_ = stop.thread;
    if (awaited)
        send_packet(reply);
    holding_ = true;
    Clock::time_point next_driver_poll = Clock::now() + kPollInterval;
    while (holding_ && session_ && server_.connected() && !machine_.system().end) {
        server_.wait(kPollInterval);
        accept();
        take(server_.receive());
        if (Clock::now() >= next_driver_poll) {
            machine_.poll_driver(); // the front-end stays alive and may end the run
            next_driver_poll = Clock::now() + kPollInterval;
        }
    }
    if (session_ && !server_.connected())
        let_go();
    holding_ = false;
}

void DebugStub::take(std::string_view bytes) {
    for (const PacketEvent &event : reader_.feed(bytes)) {
        if (!session_)
            return; // detached or killed by an earlier packet
        const bool acks = !session_->no_ack();
        switch (event.kind) {
        case PacketEvent::Kind::Packet:
            if (acks)
                server_.send("+");
            answer(session_->handle(event.payload));
            break;
        case PacketEvent::Kind::BadChecksum:
            if (acks)
                server_.send("-");
            break;
        case PacketEvent::Kind::Oversized:
            if (acks)
                server_.send("+");
            send_packet("E01");
            break;
        case PacketEvent::Kind::Interrupt:
            if (session_->running())
                interrupted_ = true;
            break;
        case PacketEvent::Kind::Ack:
            break;
        case PacketEvent::Kind::Nack:
            if (!last_sent_.empty())
                server_.send(last_sent_);
            break;
        }
    }
}

void DebugStub::answer(const Answer &answer) {
    if (answer.reply)
        send_packet(*answer.reply);
    switch (answer.then) {
    case Answer::Then::Stay:
        break;
    case Answer::Then::Resume:
        target_.resume(answer.step, stopped_thread_);
        holding_ = false;
        break;
    case Answer::Then::Back:
        if (const std::optional<StopEvent> stop =
                answer.step ? reverse_.step_back(*answer.step) : reverse_.continue_back()) {
            send_packet(session_->stopped(*stop)); // nowhere to go: it stays
            stopped_thread_ = stop->thread;
        } else {
            holding_ = false; // the machine runs to where it goes, and stops there
        }
        break;
    case Answer::Then::Detach:
        let_go();
        break;
    case Answer::Then::Kill:
        machine_.finish(kExitOk, "the debugger ended the run");
        let_go();
        break;
    }
}

void DebugStub::send_packet(std::string_view payload) {
    last_sent_ = frame_packet(payload);
    server_.send(last_sent_);
}

void DebugStub::let_go() {
    reverse_.cancel();
    timeline_.stop();
    target_.clear();
    server_.disconnect();
    session_.reset();
    holding_ = false;
    interrupted_ = false;
}

} // namespace zelvo::gdb
