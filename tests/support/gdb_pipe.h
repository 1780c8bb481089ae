// A raw connection to the gdb stub that sends packets in batches, acknowledgements off, as a
// debugger setting many points at once does: for tests and benchmarks of many packets.
#pragma once

#include "tests/support/tcp_client.h"

#include <string>
#include <vector>

namespace zelvo::test {

class GdbPipe {
  public:
    // Connects to the stub on this machine's `port` and turns acknowledgements off; throws
    // std::runtime_error when it cannot.
    explicit GdbPipe(int port);

    // Sends each packet (its payload, framed here) and returns each reply's payload, in order;
    // throws std::runtime_error when the stub closes or goes quiet first.
    std::vector<std::string> exchange(const std::vector<std::string> &packets);

  private:
    // The payload of the next whole reply, read as it comes.
    std::string next_reply();

    TcpClient client_;
    std::string pending_;
};

} // namespace zelvo::test
