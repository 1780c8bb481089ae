// The gdb stub over a raw socket, where gdb never goes: malformed, oversized and unexpected
// packets, checksum errors, a second client, a client that goes mid-packet, an interrupt of a
// running module and where it finds the threads, and single steps checked instruction by
// instruction against the code they step through.
#include "handheld/cpu/instruction.h"
#include "handheld/debug/machine_target.h"
#include "tests/handheld/gdb_run.h"
#include "tests/module/elf_file.h"
#include "tests/support/gdb_pipe.h"
#include "tests/support/scratch.h"
#include "tests/support/tmux_pane.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using module_test::ElfFile;
using module_test::ElfSection;
using test::ChildRun;
using test::GdbRun;
using test::TempDir;
using namespace std::chrono_literals;

std::string framed(std::string_view payload) {
    unsigned sum = 0;
    for (const char c : payload)
        sum += static_cast<unsigned char>(c);
    char check[4];
    std::snprintf(check, sizeof check, "%02x", sum & 0xFF);
    return "$" + std::string(payload) + "#" + check;
}

// One TCP client speaking the protocol by hand.
class RawClient {
  public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect to the stub");
        // An acknowledgement and the next packet go at once, as gdb's do: not held back until the
        // stub's delayed acknowledgement of the first (40 ms a command).
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    void send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Everything received within `wait`; stops early at a whole packet or when the peer closes.
    std::string receive(std::chrono::milliseconds wait = 5000ms) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!whole_packet() && !closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p = {fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                closed_ = true;
            else
                pending_.append(buffer, static_cast<std::size_t>(n));
        }
        return std::exchange(pending_, {});
    }
    // Sends a packet; the acknowledgement and reply payload that came back ("+" then the payload).
    std::string command(std::string_view payload) {
        send(framed(payload));
        return unframe(receive());
    }
    bool closed_by_peer() {
        receive(2000ms);
        return closed_;
    }

    // "+$OK#9a" -> "+OK"; acknowledges the packet.
    std::string unframe(const std::string &raw) {
        const std::size_t dollar = raw.find('$');
        const std::size_t hash = raw.rfind('#');
        if (dollar == std::string::npos || hash == std::string::npos || hash < dollar)
            return raw;
        send("+");
        return raw.substr(0, dollar) + raw.substr(dollar + 1, hash - dollar - 1);
    }

  private:
    bool whole_packet() const {
        const std::size_t hash = pending_.find('#', pending_.find('$'));
        return (pending_ == "-" || pending_ == "+-") ||
               (pending_.find('$') != std::string::npos && hash != std::string::npos &&
                pending_.size() >= hash + 3);
    }

    int fd_;
    std::string pending_;
    bool closed_ = false;
};

// A packet with one number in it: with_hex("m%x,4", 0x8900000) is "m8900000,4".
std::string with_hex(const char *format, std::uint32_t value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::uint32_t register_value(std::string_view hex) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint32_t>(
                                 std::stoul(std::string(hex.substr(i * 2, 2)), nullptr, 16));
    return value;
}

// The value of register `n` ("25" is the pc) in a stop reply or a p reply.
std::uint32_t stop_pc(const std::string &reply) {
    const std::size_t at = reply.find(";25:");
    if (at == std::string::npos)
        throw std::runtime_error("no pc in " + reply);
    return register_value(std::string_view(reply).substr(at + 4, 8));
}

std::string stop_thread(const std::string &reply) {
    const std::size_t at = reply.find("thread:");
    const std::size_t end = reply.find(';', at);
    if (at == std::string::npos || end == std::string::npos)
        throw std::runtime_error("no thread in " + reply);
    return reply.substr(at + 7, end - at - 7);
}

// The virtual and wall-clock times of a run, as its statistics (--stats) give them.
struct RunTimes {
    double virtual_s = 0, wall_s = 0;
};
std::optional<RunTimes> run_times(const std::string &stats) {
    RunTimes times;
    const std::size_t at = stats.find("virtual time ");
    if (at == std::string::npos ||
        std::sscanf(stats.c_str() + at, "virtual time %lf s, wall-clock time %lf s",
                    &times.virtual_s, &times.wall_s) != 2)
        return std::nullopt;
    return times;
}

const std::string kTestModule = std::string(ZELVO_MODULE_DIR) + "/test_slot_store.elf";

class GdbStub : public testing::Test {
  protected:
    std::unique_ptr<GdbRun> start(std::vector<std::string> extra = {},
                                  std::string script = "wait 100ms; press cross; wait 2s; "
                                                       "press start",
                                  std::string module = ZELVO_MODULE_FILE,
                                  const std::vector<std::string> &wrapper = {}) {
        fs::create_directories(dir_ / "ms0/PSP/PHOTO");
        std::vector<std::string> arguments = {module, "--ms0", (dir_ / "ms0").string(), "--keys",
                                              script};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<GdbRun>(arguments, test::kGdbRunLimit, wrapper);
    }
    TempDir dir_{"zelvo_gdb_stub"};
};

struct Exchange {
    const char *name;
    std::string sent;     // raw bytes
    std::string expected; // acknowledgement and reply payload, as RawClient::command gives them
};

TEST_F(GdbStub, MalformedOversizedAndUnexpectedPacketsGetErrorsAndNothingBreaks) {
    const auto run = start();
    RawClient client(run->port());
    const std::string oversized = "m" + std::string(0x4100, '0');
    const std::vector<Exchange> table = {
        {"checksum wrong", "$g#00", "-"},
        {"checksum no hex", "$g#zz", "-"},
        {"oversized", framed(oversized), "+E01"},
        {"memory: no numbers", framed("mzz"), "+E01"},
        {"memory: not mapped", framed("m0,4"), "+E0e"},
        {"memory: write of odd hex", framed("M8900000,2:abc"), "+E01"},
        {"memory: binary shorter than said", framed("X8900000,4:ab"), "+E01"},
        {"no such point type", framed("Z9,0,0"), "+"},
        {"breakpoint with no address", framed("Z0"), "+E01"},
        {"breakpoint not in memory", framed("Z0,10,4"), "+E02"},
        {"removing a point never set", framed("z2,8904000,4"), "+E02"},
        {"vCont: unknown action", framed("vCont;x"), "+E01"},
        {"vCont: bad thread", framed("vCont;s:zz"), "+E01"},
        {"select thread: not a number", framed("Hgzz"), "+E01"},
        {"select thread: none such", framed("Hg7fffffff"), "+E02"},
        {"thread alive: none such", framed("T7fffffff"), "+E02"},
        {"register out of range", framed("p999"), "+E01"},
        {"register write: bad value", framed("P25=zz"), "+E01"},
        {"registers write: ragged", framed("G123"), "+E01"},
        {"unknown annex", framed("qXfer:features:read:nope.xml:0,10"), "+E00"},
        {"unknown command", framed("qZelvo"), "+"},
        {"lone escape at the end", framed("m8900000,4}"), "+E01"},
        {"noise between packets", "xyz\x7f" + framed("?"), "+T05thread:"},
    };
    for (const Exchange &e : table) {
        SCOPED_TRACE(e.name);
        client.send(e.sent);
        const std::string got = client.unframe(client.receive());
        EXPECT_EQ(got.substr(0, e.expected.size()), e.expected);
    }
    // A packet in pieces, and one started over by a new '$'.
    client.send("$qAtt");
    client.send("ached#8f");
    EXPECT_EQ(client.unframe(client.receive()), "+1");
    client.send("$m89$qAttached#8f");
    EXPECT_EQ(client.unframe(client.receive()), "+1");
    // Escapes undone: a binary write of '}' '#' '$' '*' reads back as sent.
    client.send(framed("X8a00000,4:}]}\x03}\x04}\x0a"));
    EXPECT_EQ(client.unframe(client.receive()), "+OK");
    EXPECT_EQ(client.command("m8a00000,4"), "+7d23242a");

    client.command("k");
    const ChildRun handheld = run->finish();
    EXPECT_EQ(handheld.status, 0) << handheld.err;
    EXPECT_NE(handheld.err.find("the debugger ended the run"), std::string::npos);
}

// The second is told why, as gdb prints an "E." reply ("Remote failure reply: E.one gdb client
// at a time: ..."), and closed; the handheld says so too.
TEST_F(GdbStub, ASecondClientIsRefusedAndTheFirstGoesOn) {
    const auto run = start();
    RawClient first(run->port());
    EXPECT_EQ(first.command("qAttached"), "+1");
    RawClient second(run->port());
    EXPECT_EQ(second.command("qSupported:multiprocess+"),
              "+E.one gdb client at a time: another is attached to this handheld");
    EXPECT_TRUE(second.closed_by_peer());
    EXPECT_EQ(first.command("qAttached"), "+1");
    first.command("k");
    const ChildRun handheld = run->finish();
    EXPECT_EQ(handheld.status, 0);
    EXPECT_NE(handheld.err.find("handheld: refused a second gdb client: one is attached already"),
              std::string::npos)
        << handheld.err;
}

// One that says nothing is told all the same, and closed at once: an idle connection keeps none
// of the handheld's descriptors.
TEST_F(GdbStub, AnIdleSecondClientIsToldAndClosedAtOnce) {
    const auto run = start();
    RawClient first(run->port());
    EXPECT_EQ(first.command("qAttached"), "+1");
    RawClient idle(run->port());
    EXPECT_EQ(idle.unframe(idle.receive(2000ms)),
              "+E.one gdb client at a time: another is attached to this handheld");
    EXPECT_TRUE(idle.closed_by_peer());
    first.command("k");
    EXPECT_EQ(run->finish().status, 0);
}

// Idle connections to the stub's port, as many as the handheld may hold descriptors, starve
// nothing: the module's Memory Stick and the script's listing of it work as without them.
TEST_F(GdbStub, IdleConnectionsLeaveTheMemoryStickItsDescriptors) {
    constexpr int kDescriptors = 64;
    const auto run =
        start({}, "wait 100ms; ms0; press cross; wait 2s; ms0; press start", ZELVO_MODULE_FILE,
              {"prlimit", "--nofile=" + std::to_string(kDescriptors), "--"});
    RawClient first(run->port());
    EXPECT_EQ(first.command("qAttached"), "+1");
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < kDescriptors; ++i)
        idle.push_back(std::make_unique<RawClient>(run->port()));
    EXPECT_EQ(first.command("qAttached"), "+1"); // every one of them taken (and refused) by now
    first.send(framed("c"));
    const ChildRun handheld = run->finish();
    EXPECT_EQ(handheld.status, 0) << handheld.err;
    EXPECT_NE(handheld.out.find("ms0:\n  PSP/\n  PSP/PHOTO/\n"), std::string::npos) << handheld.out;
    EXPECT_NE(handheld.out.find("ms0:\n  PSP/\n  PSP/Secreto/\n"), std::string::npos)
        << handheld.out;
}

// Every breakpoint and watchpoint up to the bound is set, the bound's next one refused with an
// error; one removed makes room again.
TEST_F(GdbStub, BreakpointsAndWatchpointsAreBounded) {
    const auto run = start();
    test::GdbPipe pipe(run->port());
    const struct {
        char type;
        std::size_t bound;
    } kinds[] = {{'2', gdb::MachineTarget::kMaxWatchpoints},
                 {'0', gdb::MachineTarget::kMaxBreakpoints}};
    constexpr std::uint32_t kFirst = 0x08900000; // user memory, a word for each point
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.type);
        const auto point = [&](char z, std::size_t i) {
            return with_hex((std::string(1, z) + kind.type + ",%x,4").c_str(),
                            kFirst + static_cast<std::uint32_t>(4 * i));
        };
        std::vector<std::string> packets;
        for (std::size_t i = 0; i <= kind.bound; ++i)
            packets.push_back(point('Z', i));
        const std::vector<std::string> replies = pipe.exchange(packets);
        EXPECT_EQ(std::count(replies.begin(), replies.end() - 1, "OK"),
                  static_cast<std::ptrdiff_t>(kind.bound));
        EXPECT_EQ(replies.back(), "E02");
        EXPECT_EQ(pipe.exchange({point('z', 0), point('Z', kind.bound), point('Z', kind.bound)}),
                  (std::vector<std::string>{"OK", "OK", kind.type == '2' ? "E02" : "OK"}));
    }
    EXPECT_EQ(pipe.exchange({"vKill;1"}), std::vector<std::string>{"OK"});
    EXPECT_EQ(run->finish().status, 0);
}

TEST_F(GdbStub, AClientGoneMidPacketLeavesTheModuleRunningWithoutItsPoints) {
    const auto run = start();
    const std::uint32_t menu = *ElfFile(ZELVO_MODULE_FILE).symbol("_Z4menuv");
    {
        RawClient client(run->port());
        EXPECT_EQ(client.command(with_hex("Z0,%x,4", menu)), "+OK");
        EXPECT_EQ(client.command("c").substr(0, 1), "+"); // the module runs
        client.send("$m8900000,");                        // and the client goes
    }
    // The breakpoint went with it: the script runs to START.
    const ChildRun handheld = run->finish();
    EXPECT_EQ(handheld.status, 0) << handheld.err;
    EXPECT_NE(handheld.err.find("the module left through sceKernelExitGame"), std::string::npos);
}

// A step or continue naming a thread that is not there, never made or ended and dropped: an
// error, and the module stays stopped where it was, rather than running free to its end.
TEST_F(GdbStub, AStepOrContinueOfAThreadThatIsNotThereIsRefusedAndTheModuleStaysStopped) {
    const auto run = start();
    RawClient client(run->port());
    const std::string first = client.command("?");
    const std::string loader = stop_thread(first);
    for (const char *packet :
         {"vCont;s:7fff", "vCont;c:7fff", "vCont;S05:7fff", "vCont;c;s:7fff"}) {
        SCOPED_TRACE(packet);
        EXPECT_EQ(client.command(packet), "+E02");
        EXPECT_EQ(client.command("?"), first) << "the module went on";
    }

    // The loader selected for steps and continues; it runs on, starts user_main and ends.
    EXPECT_EQ(client.command("Hc" + loader), "+OK");
    const std::uint32_t menu = *ElfFile(ZELVO_MODULE_FILE).symbol("_Z4menuv");
    ASSERT_EQ(client.command(with_hex("Z0,%x,4", menu)), "+OK");
    const std::string at_menu = client.command("c");
    ASSERT_EQ(stop_pc(at_menu), menu) << at_menu;
    ASSERT_NE(stop_thread(at_menu), loader);
    EXPECT_EQ(client.command("qfThreadInfo"), "+m" + stop_thread(at_menu));
    for (const std::string &packet :
         {std::string("s"), std::string("c"), std::string("S05"), std::string("C05"),
          "vCont;s:" + loader, "vCont;c:" + loader, std::string("vCont;s")}) {
        SCOPED_TRACE(packet);
        EXPECT_EQ(client.command(packet), "+E02");
        EXPECT_EQ(client.command("?"), at_menu) << "the module went on";
    }
    // Any thread again: it goes on.
    EXPECT_EQ(client.command("Hc0"), "+OK");
    ASSERT_EQ(client.command(with_hex("z0,%x,4", menu)), "+OK");
    client.send(framed("c")); // the rest of the script: seconds, sanitized on a loaded machine
    EXPECT_EQ(client.unframe(client.receive(60000ms)), "+W00");
    EXPECT_EQ(run->finish().status, 0);
}

// Where one instruction at `pc` can go: after a branch, its target (or past its delay slot).
std::vector<std::uint32_t> successors(std::uint32_t pc, std::uint32_t word,
                                      const std::function<std::uint32_t(int)> &reg) {
    const std::uint32_t opcode = word >> 26;
    const int rs = static_cast<int>((word >> 21) & 31);
    if (!has_delay_slot(word))
        return {pc + 4};
    if (opcode == 2 || opcode == 3) // j, jal
        return {((pc + 4) & 0xF0000000u) | (word & 0x03FFFFFFu) << 2};
    if (opcode == 0) // jr, jalr
        return {reg(rs)};
    const auto offset = static_cast<std::uint32_t>(static_cast<std::int16_t>(word & 0xFFFF)) << 2;
    return {pc + 4 + offset, pc + 8}; // conditional: taken or not
}

TEST_F(GdbStub, StepsRunBranchesWithTheirDelaySlotsAndLandWhereTheCodeGoes) {
    const auto run = start();
    RawClient client(run->port());
    const ElfFile module(ZELVO_MODULE_FILE);
    const ElfSection &stubs = *module.section(".sceStub.text");
    std::string reply = client.command("?");
    const std::string loader = stop_thread(reply);
    std::uint32_t pc = stop_pc(reply);
    int branches = 0;
    int calls_into_stubs = 0;
    // The loader's whole life: start-up, two system calls, its return.
    for (int step = 0; step < 400; ++step) {
        const std::uint32_t word = register_value(client.command(with_hex("m%x,4", pc)).substr(1));
        const auto reg = [&](int r) {
            return register_value(
                client.command(with_hex("p%x", static_cast<std::uint32_t>(r))).substr(1));
        };
        const std::vector<std::uint32_t> next = successors(pc, word, reg);
        reply = client.command("vCont;s:" + loader);
        if (stop_thread(reply) != loader)
            break; // the loader returned and ended: the stop is in the thread that runs
        const std::uint32_t landed = stop_pc(reply);
        SCOPED_TRACE("step " + std::to_string(step) + " from " + std::to_string(pc));
        EXPECT_NE(std::find(next.begin(), next.end(), landed), next.end());
        branches += has_delay_slot(word) ? 1 : 0;
        const bool jal = word >> 26 == 3;
        calls_into_stubs += jal && landed - stubs.addr < stubs.size ? 1 : 0;
        pc = landed;
    }
    EXPECT_GT(branches, 5);
    EXPECT_EQ(calls_into_stubs, 2); // sceKernelCreateThread and sceKernelStartThread
    EXPECT_NE(reply.find("T05"), std::string::npos);
    client.command("D");
    EXPECT_EQ(run->finish().status, 0);
}

// A fault shows in gdb as a segmentation fault where it happened; going on, the run ends with it.
TEST_F(GdbStub, AFaultStopsAsASegmentationFaultBeforeTheRunEndsWithIt) {
    const auto run = start();
    RawClient client(run->port());
    EXPECT_EQ(client.command("P25=04000000"), "+OK"); // the loader jumps to 0x00000004
    const std::string stop = client.command("c");
    EXPECT_EQ(stop.substr(0, 4), "+T0b") << stop;
    EXPECT_EQ(stop_pc(stop), 4u);
    EXPECT_EQ(client.command("c"), "+W02");
    const ChildRun handheld = run->finish();
    EXPECT_EQ(handheld.status, 2);
    EXPECT_NE(handheld.err.find("instruction fetch from unmapped address 0x00000004"),
              std::string::npos);
}

// A jump to a misaligned pc: the stop reply and the registers name that pc, as the run's
// message does, and the cause and badvaddr registers say why.
TEST_F(GdbStub, AFaultAtAMisalignedPcIsReportedAtThatPc) {
    const auto run = start();
    RawClient client(run->port());
    EXPECT_EQ(client.command("P25=86019008"), "+OK"); // pc 0x08900186
    const std::string stop = client.command("c");
    EXPECT_EQ(stop.substr(0, 4), "+T0b") << stop;
    EXPECT_EQ(stop_pc(stop), 0x08900186u);
    EXPECT_EQ(register_value(client.command("p25").substr(1)), 0x08900186u);
    EXPECT_EQ(register_value(client.command("p23").substr(1)), 0x08900186u); // badvaddr
    EXPECT_EQ(register_value(client.command("p24").substr(1)), 4u << 2);     // cause: AdEL
    EXPECT_EQ(client.command("c"), "+W02");
    const ChildRun handheld = run->finish();
    EXPECT_EQ(handheld.status, 2);
    EXPECT_NE(handheld.err.find("at PC 0x08900186"), std::string::npos) << handheld.err;
}

// The floating-point unit's registers, FCSR and FIR are read and written like the others.
TEST_F(GdbStub, FloatingPointRegistersAreServedAndWritable) {
    const auto run = start();
    RawClient client(run->port());
    EXPECT_EQ(client.command("p26"), "+00000000");    // $f0
    EXPECT_EQ(client.command("P2a=0000803f"), "+OK"); // $f4 = 1.0
    EXPECT_EQ(client.command("p2a"), "+0000803f");
    EXPECT_EQ(client.command("P46=01000000"), "+OK"); // FCSR: rounding toward zero
    EXPECT_EQ(client.command("p46"), "+01000000");
    EXPECT_EQ(client.command("p47"), "+00000100"); // FIR: single precision
    const std::string all = client.command("g");
    EXPECT_EQ(all.size(), 1 + 72 * 8u);
    EXPECT_EQ(all.find('x'), std::string::npos) << all;
    client.command("k");
    EXPECT_EQ(run->finish().status, 0);
}

// Breakpoints and watchpoints hold in every view of the same memory: set through the kernel's
// windows, they stop the code that runs (and reads) through the plain view.
TEST_F(GdbStub, PointsHoldInEveryViewOfTheSameMemory) {
    const auto run = start();
    const ElfFile module(ZELVO_MODULE_FILE);
    const std::uint32_t menu = *module.symbol("_Z4menuv");
    const std::uint32_t y = *module.symbol("_ZN12_GLOBAL__N_11YE");
    RawClient client(run->port());
    ASSERT_EQ(client.command(with_hex("Z0,%x,4", menu | 0x80000000u)), "+OK");
    EXPECT_EQ(stop_pc(client.command("c")), menu);
    ASSERT_EQ(client.command(with_hex("z0,%x,4", menu | 0x80000000u)), "+OK");
    ASSERT_EQ(client.command(with_hex("Z2,%x,4", y | 0xA0000000u)), "+OK");
    const std::string watched = client.command("c");
    EXPECT_NE(watched.find(with_hex(";watch:%x;", y | 0xA0000000u)), std::string::npos) << watched;
    ASSERT_EQ(client.command(with_hex("z2,%x,4", y | 0xA0000000u)), "+OK");
    // A range that ends at the top of the address space is a range like any other.
    EXPECT_EQ(client.command("Z3,fffffffc,4"), "+OK");
    EXPECT_EQ(client.command("z3,fffffffc,4"), "+OK");
    EXPECT_EQ(client.command("Z2,fffffffc,5"), "+E02");
    client.command("D");
    EXPECT_EQ(run->finish().status, 0);
}

// The controller service writes its sample into the caller's buffer: a watchpoint there stops
// the thread where the call returns, the new sample in the buffer.
TEST_F(GdbStub, AWatchpointSeesAServicesWrites) {
    const auto run = start();
    const std::uint32_t stub = *ElfFile(ZELVO_MODULE_FILE).symbol("sceCtrlReadBufferPositive");
    RawClient client(run->port());
    ASSERT_EQ(client.command(with_hex("Z0,%x,4", stub)), "+OK");
    EXPECT_EQ(stop_pc(client.command("c")), stub);
    const std::uint32_t buffer = register_value(client.command("p4").substr(1));
    const std::uint32_t caller = register_value(client.command("p1f").substr(1));
    ASSERT_EQ(client.command(with_hex("z0,%x,4", stub)), "+OK");
    ASSERT_EQ(client.command(with_hex("Z2,%x,4", buffer + 4)), "+OK"); // the buttons
    const std::string stop = client.command("c");
    EXPECT_NE(stop.find(with_hex(";watch:%x;", buffer + 4)), std::string::npos) << stop;
    EXPECT_EQ(stop_pc(stop), caller);
    client.command("D");
    EXPECT_EQ(run->finish().status, 0);
}

// Two threads read the controller at the same frames into buffers of their own (test_two_readers):
// a watchpoint on main's buffer stops main, where its call returns, not the thread of higher
// priority that runs first after the frame.
TEST_F(GdbStub, AServicesWriteStopsTheThreadWhoseCallMadeIt) {
    const std::string module = std::string(ZELVO_MODULE_DIR) + "/test_two_readers.elf";
    const auto run = start({}, "wait 500ms; press start", module);
    const ElfFile elf(module);
    const std::uint32_t stub = *elf.symbol("sceCtrlReadBufferPositive");
    const std::uint32_t sample = *elf.symbol("main_sample");
    RawClient client(run->port());
    // The stub's breakpoint, until main is the one calling it: its thread and where it returns.
    ASSERT_EQ(client.command(with_hex("Z0,%x,4", stub)), "+OK");
    std::string main_thread;
    std::uint32_t caller = 0;
    for (int stops = 0; stops < 8 && main_thread.empty(); ++stops) {
        const std::string stop = client.command("c");
        ASSERT_EQ(stop_pc(stop), stub) << stop;
        // The stopped thread's registers: the stop selects it.
        if (register_value(client.command("p4").substr(1)) == sample) {
            main_thread = stop_thread(stop);
            caller = register_value(client.command("p1f").substr(1));
        }
    }
    ASSERT_FALSE(main_thread.empty()) << "main never called the controller";
    ASSERT_EQ(client.command(with_hex("z0,%x,4", stub)), "+OK");
    ASSERT_EQ(client.command(with_hex("Z2,%x,4", sample + 4)), "+OK"); // the buttons
    for (int frame = 0; frame < 3; ++frame) {
        const std::string stop = client.command("c");
        EXPECT_NE(stop.find(with_hex(";watch:%x;", sample + 4)), std::string::npos) << stop;
        EXPECT_EQ(stop_thread(stop), main_thread) << stop;
        EXPECT_EQ(stop_pc(stop), caller) << stop;
    }
    client.command("D");
    EXPECT_EQ(run->finish().status, 0);
}

// A loop whose branch stores a counter from its delay slot (test_slot_store): the store runs
// with the branch, so the watchpoint stops before the branch, the value not yet written.
TEST_F(GdbStub, WatchpointsAndBreakpointsInADelaySlotStopOnItsBranch) {
    const auto run = start({}, "", kTestModule);
    const std::uint32_t counter = *ElfFile(kTestModule).symbol("slot_counter");
    RawClient client(run->port());
    const auto counter_value = [&] { return client.command(with_hex("m%x,4", counter)); };
    ASSERT_EQ(client.command(with_hex("Z2,%x,4", counter)), "+OK");

    const std::string first = client.command("c");
    EXPECT_NE(first.find(with_hex(";watch:%x;", counter)), std::string::npos) << first;
    const std::uint32_t branch = stop_pc(first);
    EXPECT_TRUE(
        has_delay_slot(register_value(client.command(with_hex("m%x,4", branch)).substr(1))));
    EXPECT_TRUE(decode(register_value(client.command(with_hex("m%x,4", branch + 4)).substr(1)))
                    .has(insn::Store));
    EXPECT_EQ(counter_value(), "+00000000");

    // A step runs the branch with its slot: to the loop's top, the counter written.
    const std::string stepped = client.command("vCont;s:" + stop_thread(first));
    EXPECT_EQ(stop_pc(stepped), branch - 4);
    EXPECT_EQ(counter_value(), "+02000000");
    // The next pass stops on the branch again, before its store.
    EXPECT_EQ(stop_pc(client.command("c")), branch);
    EXPECT_EQ(counter_value(), "+02000000");

    // A breakpoint in the slot stops on its branch too, the third pass.
    EXPECT_EQ(client.command(with_hex("z2,%x,4", counter)), "+OK");
    EXPECT_EQ(client.command(with_hex("Z0,%x,4", branch + 4)), "+OK");
    const std::string third = client.command("c");
    EXPECT_NE(third.find("swbreak"), std::string::npos) << third;
    EXPECT_EQ(stop_pc(third), branch);
    EXPECT_EQ(counter_value(), "+01000000");
    EXPECT_EQ(client.command(with_hex("z0,%x,4", branch + 4)), "+OK");
    EXPECT_EQ(client.command("c"), "+W00");
    EXPECT_EQ(run->finish().status, 0);
}

// A breakpoint stays where it is put: on a function whose word before is a pointer that decodes
// as a jump (test_slot_store's after_pointer), it stops the call there, and the function runs on.
TEST_F(GdbStub, ABreakpointAfterADataWordThatDecodesAsAJumpStopsThere) {
    const auto run = start({}, "", kTestModule);
    const ElfFile elf(kTestModule);
    const std::uint32_t function = *elf.symbol("after_pointer");
    const std::uint32_t result = *elf.symbol("after_pointer_result");
    RawClient client(run->port());
    ASSERT_TRUE(
        has_delay_slot(register_value(client.command(with_hex("m%x,4", function - 4)).substr(1))));
    ASSERT_EQ(client.command(with_hex("Z0,%x,4", function)), "+OK");
    const std::string stop = client.command("c");
    EXPECT_NE(stop.find("swbreak"), std::string::npos) << stop;
    EXPECT_EQ(stop_pc(stop), function);
    EXPECT_EQ(client.command(with_hex("z0,%x,4", function)), "+OK");
    EXPECT_EQ(client.command(with_hex("m%x,4", result)), "+00000000");
    EXPECT_EQ(client.command("c"), "+W00");
    EXPECT_EQ(run->finish().status, 0);
}

TEST_F(GdbStub, AnInterruptStopsTheRunningModuleInItsBlockingCallAndTheClockWithIt) {
    const auto run = start({"--realtime", "--stats"}, "wait 1s; stop");
    const std::uint32_t stub = *ElfFile(ZELVO_MODULE_FILE).symbol("sceCtrlReadBufferPositive");
    RawClient client(run->port());
    // Past main's first sample and the menu's drawing, at the menu's first read: from there on
    // the module runs for microseconds a frame and waits for the controller the rest.
    ASSERT_EQ(client.command(with_hex("Z0,%x,4", stub)), "+OK");
    EXPECT_EQ(stop_pc(client.command("c")), stub);
    EXPECT_EQ(stop_pc(client.command("c")), stub);
    ASSERT_EQ(client.command(with_hex("z0,%x,4", stub)), "+OK");
    client.send(framed("c"));
    EXPECT_EQ(client.receive(300ms), "+"); // running: no reply yet
    client.send("\x03");
    const std::string stop = client.unframe(client.receive());
    ASSERT_EQ(stop.substr(0, 4), "T02t") << stop;
    // Waiting for the controller, its pc in the stub it called.
    EXPECT_EQ(stop_pc(stop), stub);
    // Woken for its next sample but not yet run, it shows as ready, its call done.
    const std::string threads = client.command("qXfer:threads:read::0,fff");
    EXPECT_TRUE(threads.find("name=\"user_main\">waiting in sceCtrlReadBufferPositive") !=
                    std::string::npos ||
                threads.find("name=\"user_main\">ready") != std::string::npos)
        << threads;
    std::this_thread::sleep_for(1500ms); // the clock stands still meanwhile
    client.send(framed("c"));
    const std::string end = client.unframe(client.receive(10000ms));
    EXPECT_EQ(end, "+W00");
    const ChildRun handheld = run->finish();
    EXPECT_EQ(handheld.status, 0);
    // Paced time went on from where it stood: the run took its virtual second plus the stop.
    const std::optional<RunTimes> times = run_times(handheld.out);
    ASSERT_TRUE(times) << handheld.out;
    EXPECT_NEAR(times->virtual_s, 1.0, 0.05);
    EXPECT_GE(times->wall_s - times->virtual_s, 1.4);
}

// Going back, as gdb's reverse-stepi and reverse-continue ask (bs, bc): offered in qSupported;
// the loader's steps forward, through branches and its two system calls, retraced step for step,
// every register as it was; and from where it began, nowhere further back to go.
TEST_F(GdbStub, StepsBackRetraceTheStepsForwardToWhereTheTimelineBegins) {
    const auto run = start();
    RawClient client(run->port());
    const std::string supported = client.command("qSupported:multiprocess+;swbreak+");
    EXPECT_NE(supported.find(";ReverseStep+"), std::string::npos) << supported;
    EXPECT_NE(supported.find(";ReverseContinue+"), std::string::npos) << supported;
    const std::string first = client.command("?");
    const std::string loader = stop_thread(first);
    // The loader's life up to just before its return, its two system calls on the way.
    const ElfFile module(ZELVO_MODULE_FILE);
    const ElfSection &stubs = *module.section(".sceStub.text");
    std::vector<std::string> forward = {client.command("g")};
    int in_stubs = 0;
    for (int step = 0; step < 60; ++step) {
        const std::string stop = client.command("vCont;s:" + loader);
        ASSERT_EQ(stop_thread(stop), loader);
        in_stubs += stop_pc(stop) - stubs.addr < stubs.size ? 1 : 0;
        forward.push_back(client.command("g"));
    }
    EXPECT_EQ(in_stubs, 2);
    for (std::size_t step = forward.size() - 1; step-- > 0;) {
        const std::string stop = client.command("bs");
        ASSERT_TRUE(stop.starts_with("+T05thread:" + loader + ";")) << stop;
        EXPECT_EQ(stop.find("replaylog"), std::string::npos) << "step " << step;
        EXPECT_EQ(client.command("g"), forward[step]) << "step " << step;
    }
    for (const char *back : {"bs", "bc"}) {
        const std::string stop = client.command(back);
        EXPECT_NE(stop.find(";replaylog:begin;"), std::string::npos) << back << ": " << stop;
        EXPECT_EQ(stop_pc(stop), stop_pc(first));
    }
    EXPECT_EQ(client.command("bx"), "+"); // no such command
    client.command("D");
    const ChildRun handheld = run->finish();
    EXPECT_EQ(handheld.status, 0) << handheld.err;
    EXPECT_NE(handheld.err.find("the module left through sceKernelExitGame"), std::string::npos);
}

// Stopped by an interrupt while every thread waits, and taken back to where gdb came: going on, it
// replays what came before and runs on live from there, to the same end at the same virtual time.
TEST_F(GdbStub, GoingBackFromAnInterruptRunsOnToTheSameEnd) {
    const auto run = start({"--realtime", "--stats"}, "wait 100ms; press cross; wait 1s; stop");
    RawClient client(run->port());
    client.send(framed("c"));
    EXPECT_EQ(client.receive(100ms), "+"); // running
    // Once the rename is made, in the second that the menu waits after it.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(dir_ / "ms0/PSP/Secreto"); }, 10s));
    client.send("\x03");
    ASSERT_EQ(client.unframe(client.receive()).substr(0, 4), "T02t");
    const std::string back = client.command("bc");
    EXPECT_NE(back.find(";replaylog:begin;"), std::string::npos) << back;
    EXPECT_TRUE(fs::exists(dir_ / "ms0/PSP/PHOTO")) << "the rename undone";
    EXPECT_EQ(client.command("c"), "+W00");
    const ChildRun handheld = run->finish();
    EXPECT_EQ(handheld.status, 0) << handheld.err;
    EXPECT_TRUE(fs::exists(dir_ / "ms0/PSP/Secreto")) << "made again";
    const std::optional<RunTimes> times = run_times(handheld.out);
    ASSERT_TRUE(times) << handheld.out;
    EXPECT_NEAR(times->virtual_s, 1.1, 0.02);
}

} // namespace
} // namespace zelvo
