// The `handheld` command an end-to-end test runs: the one of its own build (ZELVO_HANDHELD, set
// by CMake for the test's target), or another given in the environment variable ZELVO_HANDHELD,
// as when the same runs are repeated against the optimized build.
#pragma once

#include <cstdlib>
#include <string>

namespace zelvo::test {

inline std::string handheld_binary() {
    if (const char *other = std::getenv("ZELVO_HANDHELD"); other != nullptr && *other != '\0')
        return other;
    return ZELVO_HANDHELD;
}

} // namespace zelvo::test
