// The GDB remote protocol's framing: a packet is "$payload#cc", cc the payload's byte sum modulo
// 256 in two hex digits; binary bytes '$', '#', '}' and '*' travel as '}' and the byte XOR 0x20.
// Between packets a client sends '+' (received well), '-' (send again) and 0x03 (interrupt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::gdb {

// The longest payload taken, as sent (escapes included); the stub says so in qSupported.
inline constexpr std::size_t kMaxPacketSize = 0x4000;

struct PacketEvent {
    enum class Kind {
        Packet,      // a well-formed packet: its payload, escapes undone
        BadChecksum, // a packet whose checksum does not match (or is no hex): ask again
        Oversized,   // a well-formed packet longer than kMaxPacketSize: its payload is dropped
        Interrupt,   // 0x03 between packets
        Ack,         // '+'
        Nack,        // '-'
    };
    Kind kind;
    std::string payload;

    friend bool operator==(const PacketEvent &, const PacketEvent &) = default;
};

// Turns the bytes a client sends into events, whatever the bytes are: a packet may arrive in any
// number of pieces; a '$' inside a packet starts it over (the client gave up on the first); other
// bytes between packets are ignored. Never holds more than kMaxPacketSize bytes.
class PacketReader {
  public:
    std::vector<PacketEvent> feed(std::string_view bytes);
    // Whether a packet has begun and not ended.
    bool inside_packet() const { return state_ != State::Idle; }

  private:
    enum class State { Idle, Payload, FirstDigit, SecondDigit };
    void finish(std::vector<PacketEvent> &events);

    State state_ = State::Idle;
    std::string raw_; // as sent
    std::uint8_t sum_ = 0;
    bool oversized_ = false;
    char first_digit_ = 0;
    char second_digit_ = 0;
};

// The packet for `payload`, escaped where needed (no run-length encoding).
std::string frame_packet(std::string_view payload);

} // namespace zelvo::gdb
