/*
 * Holds the debug stub's TCP listener and its one client on POSIX sockets. The constructor
 * resolves the address and keeps the first candidate that binds and listens. After that, wait
 * sleeps in poll until the listener or client may be readable, accept_waiting takes pending
 * connections, and receive and send move bytes without blocking, dropping the client on end of
 * stream, on a hard error or when sending takes too long. Extra connections are sent refusal_ and
 * shut down for writing, and their descriptor closes as its UniqueFd goes. refusal_ therefore has
 * to be set before connections are accepted, or refused clients are sent nothing.
 */
#include "handheld/debug/tcp_server.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace zelvo::gdb {

namespace {

// A client that takes no bytes for this long is given up.
constexpr std::chrono::seconds kSendLimit{5};

struct AddressListFree {
    void operator()(addrinfo *list) const { ::freeaddrinfo(list); }
};

std::string system_error(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// "127.0.0.1:2345", "[::1]:2345"; whether it is a loopback address.
std::pair<std::string, bool> describe(const sockaddr_storage &address) {
    // Starting as "?" keeps the text printable even if inet_ntop fails.
    char host[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        const auto &a = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        return {std::string(host) + ":" + std::to_string(ntohs(a.sin_port)),
                (ntohl(a.sin_addr.s_addr) >> 24) == 127};
    }
    // Any family other than AF_INET is read as IPv6.
    const auto &a = reinterpret_cast<const sockaddr_in6 &>(address);
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    return {"[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port)),
            IN6_IS_ADDR_LOOPBACK(&a.sin6_addr) != 0};
}

void set_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::runtime_error(system_error("cannot make a socket non-blocking"));
}

} // namespace

// Splits at the last colon, so "[::1]:2345" gives host ::1 once the brackets are stripped. "2345"
// has no colon and ":2345" has an empty host, and both keep the default 127.0.0.1.
ListenAddress parse_listen_address(std::string_view text) {
    ListenAddress address;
    std::string_view port = text;
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.starts_with('[') && host.ends_with(']'))
            host = host.substr(1, host.size() - 2);
        if (!host.empty())
            address.host = std::string(host);
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The port has to be non-empty, all digits and at most 65535: "23x" fails on end and "70000"
    // fails on the range.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535)
        throw std::invalid_argument("\"" + std::string(text) +
                                    "\" is no [HOST:]PORT (a port is 0 to 65535)");
    address.port = static_cast<std::uint16_t>(value);
    return address;
}

TcpServer::TcpServer(const ListenAddress &address) {
    addrinfo hints{};
    // AF_UNSPEC lets a name resolve to IPv4 or IPv6 addresses, and the loop keeps the first one
    // that binds.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int error = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
        error != 0)
        throw std::runtime_error("cannot listen on " + address.host + ": " + ::gai_strerror(error));
    const std::unique_ptr<addrinfo, AddressListFree> list(found);
    std::string failure = "no address";
    for (const addrinfo *a = list.get(); a != nullptr; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd.valid()) {
            failure = system_error("socket");
            continue;
        }
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), 4) != 0) {
            failure = system_error("bind");
            continue;
        }
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&bound), &size);
        std::tie(where_, loopback_) = describe(bound);
        set_non_blocking(fd.get());
        listener_ = std::move(fd);
        return;
    }
    // When every candidate fails, failure holds only the last one's error.
    throw std::runtime_error("cannot listen on " + address.host + ":" + port + ": " + failure);
}

// The listener is non-blocking, so accept4 fails instead of waiting once the queue is empty, and
// that ends the loop.
int TcpServer::accept_waiting() {
    int refused = 0;
    for (;;) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid())
            break;        // none waiting (or a connection that went before it was taken)
        const int on = 1; // replies are small and awaited: send each at once
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // An attached client keeps its place; the newcomer is refused, and its UniqueFd closes it
        // at the end of this pass.
        if (client_.valid()) {
            refuse(fd.get());
            ++refused;
            continue;
        }
        client_ = std::move(fd);
    }
    return refused;
}

void TcpServer::refuse(int fd) const {
    // Told at once, whether it has said anything yet or not (gdb reads the reply to its first
    // packet, which it finds waiting), and closed at once: an idle connection holds no
    // descriptor of the handheld's, which the Memory Stick needs. What it sent already is read
    // first, so that the close ends the connection in order (unread bytes would reset it).
    char buffer[4096];
    // The descriptor came from accept4 with SOCK_NONBLOCK, so this drain stops as soon as nothing
    // more is buffered instead of waiting for the peer.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::send(fd, refusal_.data(), refusal_.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
}

// poll's result is not used: this only sleeps until something may be ready, and accept_waiting and
// receive do the taking.
void TcpServer::wait(std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds = {{listener_.get(), POLLIN, 0}};
    if (client_.valid())
        fds.push_back({client_.get(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
}

std::string TcpServer::receive() {
    if (!client_.valid())
        return {};
    char buffer[65536];
    const ssize_t n = ::recv(client_.get(), buffer, sizeof buffer, 0);
    if (n > 0)
        return std::string(buffer, static_cast<std::size_t>(n));
    // n == 0 is an orderly close by the peer. EAGAIN and EWOULDBLOCK mean nothing has come yet,
    // and EINTR an interrupted call; those keep the client, and any other error drops it.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        disconnect();
    return {};
}

bool TcpServer::send(std::string_view bytes) {
    // The deadline covers the whole message, not each write, so a client that takes a long reply
    // in slow pieces is still dropped five seconds after the first send.
    const Clock::time_point limit = Clock::now() + kSendLimit;
    while (client_.valid() && !bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE, which then drops the
        // client, instead of raising SIGPIPE.
        const ssize_t n = ::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
        if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || left.count() <= 0) {
            disconnect();
            break;
        }
        // Waits until the socket can take more, for at most the time left, then tries the send
        // again.
        pollfd out = {client_.get(), POLLOUT, 0};
        ::poll(&out, 1, static_cast<int>(left.count()));
    }
    // False exactly when the client was dropped here or there was none to begin with.
    return client_.valid();
}

} // namespace zelvo::gdb
