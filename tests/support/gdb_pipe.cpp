#include "tests/support/gdb_pipe.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace zelvo::test {

namespace {

// Replies a batch waits for before more is sent: the stub's replies never fill the socket while
// this side is still sending.
constexpr std::size_t kBatch = 256;
constexpr int kQuietMs = 30'000;

std::string framed(const std::string &payload) {
    unsigned sum = 0;
    for (const char c : payload)
        sum += static_cast<unsigned char>(c);
    char checksum[4];
    std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xFF);
    return "$" + payload + "#" + checksum;
}

} // namespace

GdbPipe::GdbPipe(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot connect to the stub on port " + std::to_string(port));
    }
    // The stub acknowledges this one packet still ("+" before its reply); then neither side does.
    const std::vector<std::string> reply = exchange({"QStartNoAckMode"});
    if (reply.front() != "OK")
        throw std::runtime_error("the stub keeps acknowledgements: " + reply.front());
}

GdbPipe::~GdbPipe() {
    ::close(fd_);
}

std::vector<std::string> GdbPipe::exchange(const std::vector<std::string> &packets) {
    std::vector<std::string> replies;
    for (std::size_t at = 0; at < packets.size(); at += kBatch) {
        const std::size_t end = std::min(packets.size(), at + kBatch);
        std::string bytes;
        for (std::size_t i = at; i < end; ++i)
            bytes += framed(packets[i]);
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("the stub closed the connection");
            sent += static_cast<std::size_t>(n);
        }
        for (std::size_t i = at; i < end; ++i)
            replies.push_back(next_reply());
    }
    return replies;
}

std::string GdbPipe::next_reply() {
    for (;;) {
        const std::size_t dollar = pending_.find('$');
        const std::size_t hash = pending_.find('#', dollar);
        if (dollar != std::string::npos && hash != std::string::npos &&
            pending_.size() >= hash + 3) {
            std::string payload = pending_.substr(dollar + 1, hash - dollar - 1);
            pending_.erase(0, hash + 3);
            return payload;
        }
        pollfd in = {fd_, POLLIN, 0};
        char buffer[65536];
        const ssize_t n = ::poll(&in, 1, kQuietMs) == 1 ? ::recv(fd_, buffer, sizeof buffer, 0) : 0;
        if (n <= 0)
            throw std::runtime_error("the stub closed the connection or went quiet");
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace zelvo::test
