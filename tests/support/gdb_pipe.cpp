/*
 * Speaks the GDB remote serial protocol over client_. The constructor turns acknowledgements off,
 * exchange() sends packets framed with a checksum in batches and collects exactly one reply per
 * packet, in order, and next_reply() cuts whole packets out of pending_, reading from the socket
 * only when none is buffered.
 */
#include "tests/support/gdb_pipe.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <stdexcept>

namespace zelvo::test {

namespace {

// Replies a batch waits for before more is sent: the stub's replies never fill the socket while
// this side is still sending.
constexpr std::size_t kBatch = 256;
// Each wait for more bytes gives up after 30 s of silence.
constexpr int kQuietMs = 30'000;

// "$payload#xx", xx the byte sum modulo 256 in two hex digits; "g" (0x67) frames as "$g#67".
std::string framed(const std::string &payload) {
    unsigned sum = 0;
    for (const char c : payload)
        sum += static_cast<unsigned char>(c);
    char checksum[4];
    std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xFF);
    return "$" + payload + "#" + checksum;
}

} // namespace

GdbPipe::GdbPipe(int port) : client_(port) {
    // The stub acknowledges this one packet still ("+" before its reply); then neither side does.
    const std::vector<std::string> reply = exchange({"QStartNoAckMode"});
    // The '+' sent before this reply is skipped, as next_reply() starts at the first '$'.
    if (reply.front() != "OK")
        throw std::runtime_error("the stub keeps acknowledgements: " + reply.front());
}

std::vector<std::string> GdbPipe::exchange(const std::vector<std::string> &packets) {
    std::vector<std::string> replies;
    // 600 packets go out as batches of 256, 256 and 88.
    for (std::size_t at = 0; at < packets.size(); at += kBatch) {
        const std::size_t end = std::min(packets.size(), at + kBatch);
        std::string bytes;
        for (std::size_t i = at; i < end; ++i)
            bytes += framed(packets[i]);
        if (!client_.send(bytes))
            throw std::runtime_error("the stub closed the connection");
        for (std::size_t i = at; i < end; ++i)
            replies.push_back(next_reply());
    }
    return replies;
}

std::string GdbPipe::next_reply() {
    for (;;) {
        const std::size_t dollar = pending_.find('$');
        // With no '$', find('#', npos) gives npos too.
        const std::size_t hash = pending_.find('#', dollar);
        // hash + 3 covers the two checksum digits; the erase drops them and anything before '$'.
        if (dollar != std::string::npos && hash != std::string::npos &&
            pending_.size() >= hash + 3) {
            std::string payload = pending_.substr(dollar + 1, hash - dollar - 1);
            pending_.erase(0, hash + 3);
            return payload;
        }
        pollfd in = {client_.fd(), POLLIN, 0};
        char buffer[65536];
        const ssize_t n =
            ::poll(&in, 1, kQuietMs) == 1 ? ::recv(client_.fd(), buffer, sizeof buffer, 0) : 0;
        if (n <= 0)
            throw std::runtime_error("the stub closed the connection or went quiet");
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace zelvo::test
