/*
 * Frames and unframes GDB remote packets. PacketReader::feed runs a state machine over bytes, Idle
 * to Payload to two checksum digits. It keeps a running checksum of the bytes as sent and stores
 * only up to kMaxPacketSize of them. Because the state persists across calls, a packet may span
 * any number of feeds. finish checks the sum and unescapes the payload. frame_packet does the
 * reverse: it escapes the payload and sums the escaped bytes.
 */
#include "handheld/debug/packet.h"

#include "handheld/debug/hex.h"

namespace zelvo::gdb {

namespace {

constexpr char kEscape = '}';
constexpr char kInterrupt = '\x03';

bool needs_escape(char c) {
    return c == '$' || c == '#' || c == kEscape || c == '*';
}

// The payload with its escapes undone; a lone escape at the end stays, for the command to find
// malformed.
std::string unescape(std::string_view raw) {
    std::string payload;
    payload.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // An escape followed by a byte is undone by XOR 0x20, so "}]" gives '}'.
        if (raw[i] == kEscape && i + 1 < raw.size())
            payload += static_cast<char>(raw[++i] ^ 0x20);
        else
            payload += raw[i];
    }
    return payload;
}

} // namespace

std::vector<PacketEvent> PacketReader::feed(std::string_view bytes) {
    std::vector<PacketEvent> events;
    for (const char c : bytes) {
        // This is checked before the switch so that a '$' restarts from any state, even between
        // the checksum digits.
        if (c == '$') { // a new packet, even inside one
            state_ = State::Payload;
            raw_.clear();
            sum_ = 0;
            oversized_ = false;
            continue;
        }
        switch (state_) {
        case State::Idle:
            if (c == '+')
                events.push_back({PacketEvent::Kind::Ack, {}});
            else if (c == '-')
                events.push_back({PacketEvent::Kind::Nack, {}});
            else if (c == kInterrupt)
                events.push_back({PacketEvent::Kind::Interrupt, {}});
            break;
        case State::Payload:
            if (c == '#') {
                state_ = State::FirstDigit;
                break;
            }
            // The sum covers the raw bytes, escapes included, and wraps modulo 256 through the
            // uint8_t cast. It keeps counting past the size cap, so an oversized packet still has
            // its checksum verified.
            sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
            if (raw_.size() < kMaxPacketSize)
                raw_ += c;
            else
                oversized_ = true;
            break;
        case State::FirstDigit:
            // The digits are kept as sent and validated only in finish.
            first_digit_ = c;
            state_ = State::SecondDigit;
            break;
        case State::SecondDigit:
            second_digit_ = c;
            finish(events);
            break;
        }
    }
    return events;
}

void PacketReader::finish(std::vector<PacketEvent> &events) {
    state_ = State::Idle;
    const char digits[2] = {first_digit_, second_digit_};
    // A non-hex digit makes parse_hex return nullopt, which counts as a bad checksum.
    const std::optional<std::uint32_t> check = parse_hex(std::string_view(digits, 2));
    // The checksum is tested first, so a corrupted oversized packet is reported as BadChecksum,
    // not Oversized.
    if (!check || *check != sum_)
        events.push_back({PacketEvent::Kind::BadChecksum, {}});
    else if (oversized_)
        events.push_back({PacketEvent::Kind::Oversized, {}});
    else
        events.push_back({PacketEvent::Kind::Packet, unescape(raw_)});
    // sum_ and oversized_ are reset by the next '$'; only the buffer is dropped here.
    raw_.clear();
}

std::string frame_packet(std::string_view payload) {
    std::string packet = "$";
    std::uint8_t sum = 0;
    const auto put = [&](char c) {
        packet += c;
        // The sum includes escape characters, matching what the reader sums on receipt.
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    };
    for (const char c : payload) {
        if (needs_escape(c)) {
            put(kEscape);
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    // For payload "OK", 0x4f + 0x4b = 0x9a, so the packet is "$OK#9a".
    return packet + "#" + hex_byte(sum);
}

} // namespace zelvo::gdb
