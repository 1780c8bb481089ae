// Host stand-ins for the system functions the console calls, recording each display call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console_test {

// Graphics memory's address as the graphics engine reports it (the cached view).
inline constexpr std::uintptr_t graphics_memory = 0x04000000;

class SystemFakes {
  public:
    static SystemFakes &instance();

    void reset();
    // Each display call as "name(arg, ...)", addresses in hex, in call order.
    [[nodiscard]] const std::vector<std::string> &display_calls() const { return display_calls_; }
    [[nodiscard]] int edram_queries() const { return edram_queries_; }

    void record_display_call(std::string call) { display_calls_.push_back(std::move(call)); }
    void count_edram_query() { ++edram_queries_; }

  private:
    std::vector<std::string> display_calls_;
    int edram_queries_ = 0;
};

} // namespace console_test
