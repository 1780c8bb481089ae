// The one table binding each system function, by library and NID, to its service, with the
// arguments marshalled from the registers by the service function's parameter types.
#pragma once

#include "handheld/cpu/cpu.h"
#include "handheld/services/ctrl.h"
#include "handheld/services/display.h"
#include "handheld/services/ge.h"
#include "handheld/services/guest_args.h"
#include "handheld/services/iofilemgr.h"
#include "handheld/services/loadexec.h"
#include "handheld/services/modulemgr.h"
#include "handheld/services/stdio.h"
#include "handheld/services/sysmem.h"
#include "handheld/services/threadman.h"
#include "tools/text/printable.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelvo {

// Every service object, reached by type.
class Services {
  public:
    using All =
        std::tuple<CtrlService, IoFileMgrService, ThreadManService, DisplayService, GeService,
                   StdioService, SysMemService, LoadExecService, ModuleMgrService>;

  private:
    template <class Tuple> struct StatesOf;
    template <class... Service> struct StatesOf<std::tuple<Service...>> {
        using type = std::tuple<typename Service::State...>;
    };

  public:
    // Each service's State (service_state.h), in the order of All.
    using State = typename StatesOf<All>::type;

    Services(System &system, MemoryStick &stick)
        : all_(CtrlService(system), IoFileMgrService(stick), ThreadManService(system),
               DisplayService(system), GeService(), StdioService(), SysMemService(system.allocator),
               LoadExecService(system), ModuleMgrService(system)) {}

    template <class Service> Service &get() { return std::get<Service>(all_); }

    State state() const {
        return std::apply([](const auto &...service) { return State{service.state()...}; }, all_);
    }
    void restore(const State &state) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (std::get<I>(all_).restore(std::get<I>(state)), ...);
        }
        (std::make_index_sequence<std::tuple_size_v<All>>{});
    }

  private:
    All all_;
};

// One system call in progress: its argument registers, and (when `shown` is asked for) the
// arguments as the trace shows them.
class CallFrame {
  public:
    CallFrame(const Cpu &cpu, GuestMemory &memory, bool show = true)
        : show(show), cpu_(cpu), memory_(memory) {}

    // Argument i: a0-a3, then t0-t3.
    std::uint32_t arg(std::size_t i) const {
        static constexpr int kArgRegs[] = {kA0, kA1, kA2, kA3, kT0, kT1, kT2, kT3};
        return cpu_.reg(kArgRegs[i]);
    }
    GuestMemory &memory() { return memory_; }
    const bool show;
    std::vector<std::string> shown;

  private:
    const Cpu &cpu_;
    GuestMemory &memory_;
};

std::string show_hex(std::uint32_t value);

template <class T> struct Marshal;

template <> struct Marshal<std::int32_t> {
    static std::int32_t get(CallFrame &f, std::size_t i) {
        return static_cast<std::int32_t>(f.arg(i));
    }
    // Error codes passed on as arguments read best in hex.
    static std::string show(std::int32_t v) {
        return v < -0xFFFF ? show_hex(static_cast<std::uint32_t>(v)) : std::to_string(v);
    }
};

template <> struct Marshal<std::uint32_t> {
    static std::uint32_t get(CallFrame &f, std::size_t i) { return f.arg(i); }
    static std::string show(std::uint32_t v) {
        // Addresses and attribute words read best in hex, counts and times in decimal.
        return v < 0x01000000 ? std::to_string(v) : show_hex(v);
    }
};

template <> struct Marshal<GuestPtr> {
    static GuestPtr get(CallFrame &f, std::size_t i) { return GuestPtr{f.arg(i)}; }
    static std::string show(GuestPtr p) { return p.null() ? "NULL" : show_hex(p.address); }
};

template <> struct Marshal<GuestString> {
    static GuestString get(CallFrame &f, std::size_t i) {
        GuestString s{f.arg(i), std::nullopt};
        if (s.address != 0)
            s.text = f.memory().read_string(s.address);
        return s;
    }
    static std::string show(const GuestString &s) {
        if (s.text)
            return printable_quoted(*s.text); // a guest's text: escaped
        return s.address == 0 ? "NULL" : show_hex(s.address) + " (unreadable)";
    }
};

// Decodes the arguments (and shows them when the frame asks); calls the service only when `call`
// is set.
using Invoker = std::int32_t (*)(Services &, CallFrame &, bool call);

template <class Method> struct MethodTraits;
template <class C, class... A> struct MethodTraits<std::int32_t (C::*)(A...)> {
    using Service = C;
    using Args = std::tuple<std::remove_cvref_t<A>...>;
};

template <auto Method> std::int32_t invoke(Services &services, CallFrame &frame, bool call) {
    using Traits = MethodTraits<decltype(Method)>;
    using Args = typename Traits::Args;
    static_assert(std::tuple_size_v<Args> <= 8, "eight argument registers");
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        Args args{Marshal<std::tuple_element_t<I, Args>>::get(frame, I)...};
        if (frame.show)
            (frame.shown.push_back(Marshal<std::tuple_element_t<I, Args>>::show(std::get<I>(args))),
             ...);
        if (!call)
            return std::int32_t{0};
        return (services.get<typename Traits::Service>().*Method)(std::get<I>(args)...);
    }
    (std::make_index_sequence<std::tuple_size_v<Args>>{});
}

struct ServiceEntry {
    std::string_view library;
    std::string_view function;
    std::uint32_t nid;
    Invoker invoke;
};

// Every bound system function.
std::span<const ServiceEntry> service_table();
// The entry for `nid` in `library`, or nullptr when the handheld does not provide it.
const ServiceEntry *find_service(std::string_view library, std::uint32_t nid);
// The name of a function by library and NID, bound or not, when any table knows it; else empty.
std::string_view function_name(std::string_view library, std::uint32_t nid);

} // namespace zelvo
