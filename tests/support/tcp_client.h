// A TCP client on this machine's loopback, for tests that stand where a debugger would: it
// connects, may send bytes, and goes when dropped.
#pragma once

#include <string_view>

namespace zelvo::test {

class TcpClient {
  public:
    // Throws std::runtime_error when nothing listens on `port`.
    explicit TcpClient(int port);
    ~TcpClient();
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    // False when the bytes could not all be sent.
    bool send(std::string_view bytes);
    // The socket, for reading what comes back.
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

} // namespace zelvo::test
