// The stub's end of TCP: a listening socket on one address and at most one client, non-blocking,
// closed when dropped. A second client while one is attached is refused: told why and closed at
// once, so that idle connections hold none of the handheld's descriptors.
#pragma once

#include "handheld/memory_stick/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::gdb {

// Where the stub listens: `--gdb [HOST:]PORT`. The host is 127.0.0.1 unless one is given (a name,
// an IPv4 address or an IPv6 one in brackets); port 0 lets the system choose.
struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};
// Throws std::invalid_argument with the reason.
ListenAddress parse_listen_address(std::string_view text);

class TcpServer {
  public:
    // Binds and listens; throws std::runtime_error saying why it cannot.
    explicit TcpServer(const ListenAddress &address);

    // As bound, "127.0.0.1:2345" (the port the system chose for port 0).
    const std::string &where() const { return where_; }
    // Whether only this machine can connect.
    bool loopback() const { return loopback_; }
    bool connected() const { return client_.valid(); }

    // What a refused connection is sent: the acknowledgement and reply to its first packet.
    void set_refusal(std::string bytes) { refusal_ = std::move(bytes); }
    // Takes the connections waiting: the first becomes the client when there is none, the
    // others are refused. How many were refused now.
    int accept_waiting();
    // Until a connection or the client's bytes arrive, at most `timeout`.
    void wait(std::chrono::milliseconds timeout);
    // What the client sent, without waiting: empty when nothing came. A client that has gone is
    // dropped.
    std::string receive();
    // All of `bytes`, or false when the client cannot take them within a few seconds (it is
    // dropped then).
    bool send(std::string_view bytes);
    void disconnect() { client_.reset(); }

  private:
    using Clock = std::chrono::steady_clock;
    // Tells a connection why it is refused; it is closed as its descriptor goes.
    void refuse(int fd) const;

    UniqueFd listener_;
    UniqueFd client_;
    std::string refusal_;
    std::string where_;
    bool loopback_ = true;
};

} // namespace zelvo::gdb
