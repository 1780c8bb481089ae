// Fuzz target: the gdb stub's packet reader and protocol commands. Bytes as a client might send
// them go through PacketReader and every packet through a Session over a small fake target.
// Beyond not crashing: each event is one the reader may give, each reply frames into a packet that
// reads back as the same payload, a resume is answered only by the stop that follows it, and no
// register or memory access strays outside what the target has.
#include "handheld/debug/gdb_session.h"
#include "handheld/debug/packet.h"
#include "handheld/debug/target_description.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

namespace {

using namespace zelvo::gdb;

void require(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "gdb_packet_fuzz: broken promise: %s\n", what);
        std::abort();
    }
}

// Two threads (names that need escaping in replies) and 8 KiB of memory at 0x08900000.
class FakeTarget : public DebugTarget {
  public:
    static constexpr std::uint32_t kBase = 0x08900000;

    std::vector<DebugThread> threads() override {
        return {{1, "loader", "ready"}, {0x104, "a*b}c$d#e<&>\x01\xff", "waiting (delay)"}};
    }
    std::optional<std::uint32_t> read_register(std::int32_t thread, int number) override {
        require(number >= 0 && number < kRegisterCount, "a register gdb numbers");
        if (number >= kRegF0)
            return std::nullopt;
        return registers_[thread][static_cast<std::size_t>(number)];
    }
    bool write_register(std::int32_t thread, int number, std::uint32_t value) override {
        require(number >= 0 && number < kRegisterCount, "a register gdb numbers");
        if (number >= kRegF0 || thread <= 0)
            return false;
        registers_[thread][static_cast<std::size_t>(number)] = value;
        return true;
    }
    std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> into) override {
        const std::size_t n = available(address, into.size());
        if (n > 0)
            std::memcpy(into.data(), memory_.data() + (address - kBase), n);
        return n;
    }
    std::size_t write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
        const std::size_t n = available(address, bytes.size());
        if (n > 0)
            std::memcpy(memory_.data() + (address - kBase), bytes.data(), n);
        return n;
    }
    bool insert_point(PointKind kind, std::uint32_t address, std::uint32_t length) override {
        require(static_cast<int>(kind) >= 0 && static_cast<int>(kind) <= 4, "Z0 to Z4");
        return available(address, length) > 0;
    }
    bool remove_point(PointKind kind, std::uint32_t address, std::uint32_t length) override {
        return insert_point(kind, address, length);
    }

  private:
    std::size_t available(std::uint32_t address, std::size_t size) const {
        if (address < kBase || address - kBase >= memory_.size())
            return 0;
        return std::min<std::size_t>(size, memory_.size() - (address - kBase));
    }

    std::map<std::int32_t, std::array<std::uint32_t, kRegisterCount>> registers_;
    std::array<std::uint8_t, 0x2000> memory_{};
};

void check_reply(const std::string &reply) {
    const std::string packet = frame_packet(reply);
    if (packet.size() > kMaxPacketSize)
        return; // read back, it would be oversized
    PacketReader back;
    const std::vector<PacketEvent> events = back.feed(packet);
    require(events.size() == 1 && events[0].kind == PacketEvent::Kind::Packet,
            "a reply frames into one well-formed packet");
    require(events[0].payload == reply, "a reply reads back as sent");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FakeTarget target;
    std::optional<Session> session(std::in_place, target);
    StopEvent start;
    start.thread = 1;
    session->stopped(start);
    PacketReader reader;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    for (const PacketEvent &event : reader.feed(bytes)) {
        require(event.payload.size() <= kMaxPacketSize, "no payload beyond the packet size");
        require(event.kind == PacketEvent::Kind::Packet || event.payload.empty(),
                "only packets carry a payload");
        if (event.kind != PacketEvent::Kind::Packet)
            continue;
        const Answer answer = session->handle(event.payload);
        if (answer.reply)
            check_reply(*answer.reply);
        switch (answer.then) {
        case Answer::Then::Stay:
            require(answer.reply.has_value(), "a stopped target answers every packet");
            break;
        case Answer::Then::Resume: {
            require(!answer.reply && session->running(), "a resume waits for its stop");
            require(session->handle("g").reply == "E01", "nothing but an interrupt while running");
            StopEvent stop;
            stop.thread = answer.step.value_or(1);
            check_reply(session->stopped(stop));
            break;
        }
        case Answer::Then::Detach:
        case Answer::Then::Kill:
            session.emplace(target); // the next client
            session->stopped(start);
            break;
        }
    }
    return 0;
}
