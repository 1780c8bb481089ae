// The GDB remote protocol's commands over a DebugTarget, for an all-stop target as gdb-multiarch
// and the editors that drive it use one: a packet's payload in, what to send back and what to do
// next out. Unknown commands get the empty reply (gdb then does without them), malformed ones
// and any command while the module runs an error reply.
#pragma once

#include "handheld/debug/debug_target.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::gdb {

// What the stub does after a packet.
struct Answer {
    enum class Then {
        Stay,   // the module stays stopped
        Resume, // the module goes on; its next stop is the reply
        Back,   // the module goes back (`step`: that thread one instruction); the stop is the reply
        Detach, // the reply, then the client goes and the module runs on with no points
        Kill,   // the run ends after the reply, if any
    };
    Then then = Then::Stay;
    std::optional<std::string> reply; // a payload to send back
    std::optional<std::int32_t> step; // Resume, Back: the thread that steps one instruction
};

class Session {
  public:
    explicit Session(DebugTarget &target) : target_(target) {}

    Answer handle(std::string_view packet);
    // The module stopped: the stop reply, remembered for '?'; its thread becomes the selected.
    std::string stopped(const StopEvent &stop);
    // The reply that tells the client the run ended with `status`.
    static std::string exited(int status);

    // Acknowledgements are off (QStartNoAckMode), from the packet after the one that asked.
    bool no_ack() const { return no_ack_; }
    bool running() const { return running_; }

  private:
    using Handler = Answer (Session::*)(std::string_view args);
    struct Command {
        std::string_view name;
        Handler handler;
    };
    static const Command kCommands[];

    Answer supported(std::string_view);
    Answer start_no_ack(std::string_view);
    Answer stop_reason(std::string_view);
    Answer set_thread(std::string_view);
    Answer thread_alive(std::string_view);
    Answer current_thread(std::string_view);
    Answer first_threads(std::string_view);
    Answer more_threads(std::string_view);
    Answer thread_extra_info(std::string_view);
    Answer attached(std::string_view);
    Answer offsets(std::string_view);
    Answer symbol(std::string_view);
    Answer transfer(std::string_view);
    Answer read_registers(std::string_view);
    Answer write_registers(std::string_view);
    Answer read_register(std::string_view);
    Answer write_register(std::string_view);
    Answer read_memory(std::string_view);
    Answer write_memory_hex(std::string_view);
    Answer write_memory_binary(std::string_view);
    Answer continue_(std::string_view);
    Answer step(std::string_view);
    Answer continue_signal(std::string_view);
    Answer step_signal(std::string_view);
    Answer resume_actions(std::string_view);
    Answer backward(std::string_view);
    Answer insert_point(std::string_view);
    Answer remove_point(std::string_view);
    Answer kill(std::string_view);
    Answer kill_process(std::string_view);
    Answer detach(std::string_view);

    Answer write_memory(std::string_view args, bool binary);
    Answer resume(std::optional<std::int32_t> step, std::string_view address);
    Answer resume_with_signal(std::optional<std::int32_t> step, std::string_view args);
    using PointChange = bool (DebugTarget::*)(PointKind, std::uint32_t, std::uint32_t);
    Answer change_point(std::string_view args, PointChange change);
    // A thread named in a packet: a positive id, 0 (any) or -1 (all); "p1.104" forms too.
    static std::optional<std::int32_t> parse_thread(std::string_view text);
    // The thread that `selected` stands for: itself, or the stopped thread for any and all.
    std::int32_t thread_for(std::int32_t selected) const;
    bool alive(std::int32_t thread);
    // A thread a step or continue names (by Hc or in vCont) that does not exist or has ended:
    // the resume is refused and the module stays stopped, rather than run free.
    bool gone(std::int32_t selected);
    std::string threads_xml();

    DebugTarget &target_;
    bool no_ack_ = false;
    bool running_ = false;
    StopEvent last_stop_;
    std::string last_reply_ = "S05";
    std::int32_t general_thread_ = 0;   // Hg: registers
    std::int32_t continue_thread_ = -1; // Hc: c and s
};

} // namespace zelvo::gdb
