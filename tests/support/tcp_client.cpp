/*
 * Opens a TCP connection to a port on the loopback address and owns its socket, closing it on a
 * failed connect and in the destructor; send keeps writing until every byte has gone or the socket
 * fails.
 */
#include "tests/support/tcp_client.h"

#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvo::test {

TcpClient::TcpClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket() leaves fd_ negative, so close is guarded; after the throw no destructor
    // runs, which is why the socket is closed here.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
}

TcpClient::~TcpClient() {
    ::close(fd_);
}

bool TcpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process; a short write leaves the rest for the next turn.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace zelvo::test
