// The virtual handheld: a loaded module on the CPU, its imports bound to the services, its
// threads scheduled on the virtual clock until the module ends or the run cannot go on.
#pragma once

#include "handheld/cpu/cpu.h"
#include "handheld/cpu/guest_memory.h"
#include "handheld/loader/module_file.h"
#include "handheld/memory_stick/memory_stick.h"
#include "handheld/screen/screen.h"
#include "handheld/screen/text_reader.h"
#include "handheld/services/service_table.h"
#include "handheld/services/system.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelvo {

inline constexpr const char *kDefaultModulePath = "ms0:/PSP/GAME150/ZELVORANDIKAST/EBOOT.PBP";
inline constexpr const char *kLoaderThreadName = "loader";
inline constexpr std::int32_t kLoaderPriority = 32;
inline constexpr std::uint32_t kLoaderStackSize = 0x40000;
inline constexpr std::uint32_t kUserThreadAttribute = 0x80000000;

struct RunOptions {
    std::filesystem::path ms0 = "ms0";
    bool module_path_argument = true;   // the argument block starts with the module's path
    std::vector<std::string> arguments; // then these
    bool trace = false;
    bool realtime = false;
    std::map<std::string, std::int32_t, std::less<>> failures; // function -> forced result
};

class Machine;

// Something that acts at points of virtual time besides the threads: the script.
class Driver : public InputSource {
  public:
    // The virtual time of its next action, or nullopt when it waits for samples or is done.
    virtual std::optional<std::uint64_t> next_event() = 0;
    // Runs the actions due at the machine's current time.
    virtual void act(Machine &machine) = 0;
};

// One bound (or unbound) stub.
struct StubBinding {
    std::string library;
    std::uint32_t nid = 0;
    std::string function; // empty when no table knows the NID
    const ServiceEntry *service = nullptr;
};

class Machine {
  public:
    // Loads `module` into memory and binds its stubs; throws LoadError when it cannot be placed.
    Machine(const ModuleFile &module, RunOptions options, std::ostream &out);

    // Runs until the module ends, the driver stops it, or it cannot go on.
    RunEnd run(Driver *driver);
    // Ends the run from a driver.
    void finish(int status, std::string message) { system_.finish(status, std::move(message)); }

    RgbImage screen();
    ScreenCodes screen_codes();
    std::string screen_text();
    std::uint64_t calls(std::string_view function) const;

    System &system() { return system_; }
    Cpu &cpu() { return cpu_; } // for measurements: instruction and store counters
    MemoryStick &memory_stick() { return stick_; }
    const std::filesystem::path &ms0() const { return options_.ms0; }
    const std::unordered_map<std::uint32_t, StubBinding> &stubs() const { return stubs_; }
    // Imports no table binds, as "library NID" lines for the load report.
    std::vector<std::string> unbound_imports() const;
    // Per-thread instructions, per-function calls, virtual and wall-clock time.
    void write_stats(std::ostream &out) const;

  private:
    void bind(const ModuleFile &module);
    void start_loader_thread(std::uint32_t entry);
    bool advance_clock(Driver *driver);
    void run_thread(GuestThread &thread);
    void on_stub(std::uint32_t stub);
    void trace(const GuestThread &thread, const std::string &line);
    std::string describe_waits() const;

    RunOptions options_;
    std::ostream &out_;
    GuestMemory memory_;
    Cpu cpu_;
    System system_;
    MemoryStick stick_;
    Services services_;
    TextReader reader_;
    std::unordered_map<std::uint32_t, StubBinding> stubs_;
    std::map<std::string, std::uint64_t, std::less<>> calls_;
    std::chrono::steady_clock::time_point wall_start_;
    std::chrono::steady_clock::duration wall_elapsed_{};
};

} // namespace zelvo
