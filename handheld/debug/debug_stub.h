// The GDB remote stub: the machine's Debugger, serving one client over TCP.
//
// Before the first instruction the module stands still until a client has come and resumed it.
// While a client is attached, a timeline of snapshots is kept, and the client may take the module
// backwards (reverse_execution.h).
// While it runs, the stub looks at the client at every poll: an interrupt (0x03) stops it. While
// it stands still (the virtual clock with it) the stub serves the client's packets and lets the
// driver poll its host events. A client that detaches or goes leaves the module running with no
// points; the next one to connect stops it again. A second client while one is attached is
// refused with a reply gdb prints, and the handheld says so on stderr. The front-end shows what
// the stub is doing: waiting for its first client, or holding the module.
#pragma once

#include "handheld/debug/gdb_session.h"
#include "handheld/debug/machine_target.h"
#include "handheld/debug/packet.h"
#include "handheld/debug/reverse_execution.h"
#include "handheld/debug/tcp_server.h"
#include "handheld/machine.h"
#include "handheld/timeline/timeline.h"

#include <optional>
#include <string>

namespace zelvo::gdb {

class DebugStub : public Debugger {
  public:
    DebugStub(Machine &machine, TcpServer server);

    const TcpServer &server() const { return server_; }
    // Until a client connects (or the run ends meanwhile).
    void wait_for_client();

    void started(Machine &machine) override;
    bool poll(Machine &machine) override;
    void stopped(Machine &machine, GuestThread &thread, const RunOutcome &outcome) override;
    bool lets_go(const GuestThread &thread) override { return target_.lets_go(thread); }
    std::uint64_t allowance(const GuestThread &thread) override;
    std::chrono::steady_clock::duration at_rest(Machine &machine) override;
    void ended(Machine &machine, const RunEnd &end) override;
    std::string state() const override;

  private:
    // A new client: a fresh session.
    void greet();
    // Serves the client while the module stands still for `stop`, until the client resumes it,
    // detaches or goes, or the run ends.
    void hold(const StopEvent &stop);
    // What the client sent: acknowledgements, packets, interrupts.
    void take(std::string_view bytes);
    void answer(const Answer &answer);
    void send_packet(std::string_view payload);
    // The client detached or went: no points, the module runs on.
    void let_go();
    // Takes waiting connections; says so when one was refused.
    void accept();

    Machine &machine_;
    TcpServer server_;
    MachineTarget target_;
    Timeline timeline_;
    ReverseExecution reverse_;
    std::optional<Session> session_; // with the client there is
    PacketReader reader_;
    std::string last_sent_; // sent again when the client asks ('-')
    std::int32_t stopped_thread_ = 0;
    bool holding_ = false;
    bool waiting_ = false; // for the first client, before the module starts
    bool interrupted_ = false;
};

} // namespace zelvo::gdb
