// What a test module leaves in memory for the virtual handheld's start-up tests to read, at the
// symbol `test_report`.
#pragma once

#include <stdint.h>

// Event codes, in the order a test expects them.
enum : uint32_t {
    event_constructor_1 = 0xC1,
    event_constructor_2 = 0xC2,
    event_main = 0x4D,
    event_handler = 0x48,
    event_destructor_1 = 0xD1,
    event_destructor_2 = 0xD2,
};

struct TestReport {
    uint32_t main_calls;  // how many times main ran
    int32_t argc;         // as main received it
    uint32_t argv[20];    // argv[0..19] as main received them (addresses)
    uint32_t event_count; // entries used in `events`
    uint32_t events[16];  // event codes in the order they happened
};

extern "C" volatile TestReport test_report;

inline void record_event(uint32_t event) {
    const uint32_t count = test_report.event_count;
    if (count < sizeof test_report.events / sizeof test_report.events[0]) {
        test_report.events[count] = event;
        test_report.event_count = count + 1;
    }
}

// Records main's arguments and the main event; what every test module's main does first.
inline void record_main(int argc, char *argv[]) {
    test_report.main_calls = test_report.main_calls + 1;
    test_report.argc = argc;
    for (int i = 0; i < 20 && i <= argc; ++i)
        test_report.argv[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argv[i]));
    record_event(event_main);
}
