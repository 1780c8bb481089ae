// The one error the package reader and writer throw: a malformed input, named in the message.
#pragma once

#include <stdexcept>
#include <string>

namespace zelvo::pbp {

class FormatError : public std::runtime_error {
  public:
    explicit FormatError(const std::string &message) : std::runtime_error(message) {}
};

} // namespace zelvo::pbp
