/*
 * Turns each packet payload into an Answer: handle splits the command name from its arguments,
 * finds the name in kCommands and calls that member, which reads or changes the module through the
 * DebugTarget. Every handler returns what to send and what the stub does next. Resuming handlers
 * set running_, and from then on handle refuses every packet until the stub reports the next stop
 * through stopped. stopped records last_stop_ and the reply text that '?' repeats. The Hg and Hc
 * selections (general_thread_, continue_thread_) and last_stop_ together decide which thread
 * register, step and continue commands act on.
 */
#include "handheld/debug/gdb_session.h"

#include "handheld/debug/hex.h"
#include "handheld/debug/packet.h"
#include "handheld/debug/target_description.h"

#include <algorithm>
#include <array>

namespace zelvo::gdb {

namespace {

using Then = Answer::Then;

// Error replies: a packet that makes no sense, a thread or point that cannot be had, memory
// that is not there (EFAULT).
constexpr std::string_view kMalformed = "E01";
// Given when a named thread does not exist, a point cannot be set or removed, or a single register
// write is refused.
constexpr std::string_view kRefused = "E02";
constexpr std::string_view kNoMemory = "E0e";
// Eight 'x' digits take the place of one unreadable 32-bit register, so later registers in a 'g'
// reply stay at their offsets.
constexpr std::string_view kUnavailable = "xxxxxxxx";

// The most memory one reply carries: two digits a byte, within the packet size.
constexpr std::uint32_t kMaxMemoryRead = (kMaxPacketSize - 32) / 2;

// Every plain reply keeps the module stopped and names no stepping thread.
Answer reply(std::string_view text) {
    return {Then::Stay, std::string(text), std::nullopt};
}

// "a,b" -> (a, b), both hex numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_pair(std::string_view text) {
    // Both halves are hex, e.g. "80000,10" gives (0x80000, 0x10); no comma, or either half failing
    // to parse, gives nullopt.
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const auto first = parse_hex(text.substr(0, comma));
    const auto second = parse_hex(text.substr(comma + 1));
    if (!first || !second)
        return std::nullopt;
    return std::pair{*first, *second};
}

// Text for an XML attribute or element: markup escaped, bytes that may not be UTF-8 or are
// control characters shown as '?', as a thread's name may hold anything.
std::string xml_text(std::string_view text) {
    std::string out;
    // Every byte at or above 0x7F becomes '?', so each byte of a multi-byte UTF-8 character turns
    // into its own '?'.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (byte < 0x20 || byte >= 0x7F)
            out += '?';
        else
            out += c;
    }
    return out;
}

// A piece of `data` as qXfer replies give it: 'm' and more to come, or 'l' and the last piece.
std::string transfer_piece(std::string_view data, std::string_view range) {
    // With 100 bytes of data, "0,40" gives 'm' and 64 bytes (64 < 100), and then "40,40" gives 'l'
    // and the last 36; an offset at or past the end gives a bare 'l'.
    const auto offset_length = parse_pair(range);
    if (!offset_length)
        return std::string(kMalformed);
    const auto [offset, length] = *offset_length;
    if (offset >= data.size())
        return "l";
    // The piece is also capped at kMaxMemoryRead, so no reply outgrows the advertised packet size,
    // whatever length the client asks for.
    const std::size_t size = std::min<std::size_t>({length, data.size() - offset, kMaxMemoryRead});
    return (offset + size < data.size() ? "m" : "l") + std::string(data.substr(offset, size));
}

} // namespace

// Names are compared whole with what handle extracts, so table order does not matter; "b" takes
// "bs" and "bc" because its argument is the single letter after it.
const Session::Command Session::kCommands[] = {
    {"qSupported", &Session::supported},
    {"QStartNoAckMode", &Session::start_no_ack},
    {"?", &Session::stop_reason},
    {"H", &Session::set_thread},
    {"T", &Session::thread_alive},
    {"qC", &Session::current_thread},
    {"qfThreadInfo", &Session::first_threads},
    {"qsThreadInfo", &Session::more_threads},
    {"qThreadExtraInfo", &Session::thread_extra_info},
    {"qAttached", &Session::attached},
    {"qOffsets", &Session::offsets},
    {"qSymbol", &Session::symbol},
    {"qXfer", &Session::transfer},
    {"g", &Session::read_registers},
    {"G", &Session::write_registers},
    {"p", &Session::read_register},
    {"P", &Session::write_register},
    {"m", &Session::read_memory},
    {"M", &Session::write_memory_hex},
    {"X", &Session::write_memory_binary},
    {"c", &Session::continue_},
    {"s", &Session::step},
    {"C", &Session::continue_signal},
    {"S", &Session::step_signal},
    {"vCont", &Session::resume_actions},
    {"b", &Session::backward}, // bs, bc
    {"Z", &Session::insert_point},
    {"z", &Session::remove_point},
    {"k", &Session::kill},
    {"vKill", &Session::kill_process},
    {"D", &Session::detach},
};

// Only while stopped: after a resume, any packet gets E01 until stopped() clears running_.
Answer Session::handle(std::string_view packet) {
    if (running_)
        return reply(kMalformed); // all-stop: while the module runs only an interrupt is heard
    if (packet.empty())
        return reply("");
    // Named commands (q, Q, v) end their name at a separator; the others are one letter.
    std::size_t name_end = 1;
    // "qXfer:features:read:target.xml:0,fff" gives name "qXfer" and args
    // "features:read:target.xml:0,fff"; "qC" has no separator, so npos is clamped to the size and
    // the whole packet is the name.
    if (packet[0] == 'q' || packet[0] == 'Q' || packet[0] == 'v')
        name_end = std::min(packet.find_first_of(":,;?"), packet.size());
    const std::string_view name = packet.substr(0, name_end);
    std::string_view args = packet.substr(name_end);
    // A leading '?' is kept in args, so "vCont?" reaches resume_actions as "?"; a one-letter
    // command keeps everything after its letter, as in "m80000,4" giving "80000,4".
    if (name_end > 1 && !args.empty() && args[0] != '?')
        args.remove_prefix(1);
    for (const Command &command : kCommands)
        if (command.name == name)
            return (this->*command.handler)(args);
    // The empty reply tells gdb the command is not supported.
    return reply(""); // not supported
}

// Clearing running_ lets handle serve packets again.
std::string Session::stopped(const StopEvent &stop) {
    running_ = false;
    last_stop_ = stop;
    general_thread_ = stop.thread; // as gdbserver does: the stopped thread is the one selected
    // Signal 5 on thread 0x104 starts the reply as 'T', the signal as a hex byte, then
    // "thread:104;", and the cause fields follow.
    std::string text = "T" + hex_byte(static_cast<std::uint32_t>(stop.signal)) +
                       "thread:" + hex_number(static_cast<std::uint32_t>(stop.thread)) + ";";
    switch (stop.cause) {
    case StopEvent::Cause::Signal:
        break;
    case StopEvent::Cause::SoftwareBreakpoint:
        text += "swbreak:;";
        break;
    case StopEvent::Cause::HardwareBreakpoint:
        text += "hwbreak:;";
        break;
    case StopEvent::Cause::Watchpoint: {
        constexpr std::array<std::string_view, 3> kNames = {"watch", "rwatch", "awatch"};
        // Write, Read and Access are 2, 3 and 4, giving indices 0 to 2; any other kind wraps or
        // overflows and is clamped to the last name.
        const auto index = static_cast<std::size_t>(stop.watch) - 2;
        text += std::string(kNames[std::min<std::size_t>(index, 2)]) + ":" +
                hex_number(stop.data_address) + ";";
        break;
    }
    }
    // Tells gdb that going backwards has reached the start of the recorded history.
    if (stop.history_begins)
        text += "replaylog:begin;";
    // The pc is added only when it can be read, keyed by its register number as a hex byte.
    if (const auto pc = target_.read_register(stop.thread, kRegPc))
        text += hex_byte(kRegPc) + ":" + register_hex(*pc) + ";";
    last_reply_ = text;
    return text;
}

std::string Session::exited(int status) {
    // Only the low byte of the status is sent, so -1 reports as 0xff.
    return "W" + hex_byte(static_cast<std::uint32_t>(status) & 0xFF);
}

Answer Session::supported(std::string_view) {
    // Advertises exactly the features this file handles: the two qXfer objects, break causes in
    // stop replies, vCont, no-ack mode and reverse step and continue.
    return reply("PacketSize=" + hex_number(kMaxPacketSize) +
                 ";qXfer:features:read+;qXfer:threads:read+;swbreak+;hwbreak+;vContSupported+;"
                 "QStartNoAckMode+;ReverseStep+;ReverseContinue+");
}

Answer Session::start_no_ack(std::string_view) {
    // The flag is set at once; the stub reads no_ack() to stop acknowledging.
    no_ack_ = true;
    return reply("OK");
}

Answer Session::stop_reason(std::string_view) {
    // Before any stop, last_reply_ holds its initial "S05".
    return reply(last_reply_);
}

std::optional<std::int32_t> Session::parse_thread(std::string_view text) {
    // "p1.104" reduces to "104", which is 0x104; "p1" alone means all threads (-1).
    if (text.starts_with('p')) { // multiprocess form: p<pid>.<tid>, or p<pid> for all
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos)
            return -1;
        text.remove_prefix(dot + 1);
    }
    if (text == "-1")
        return -1;
    const auto id = parse_hex(text);
    // Ids above 0x7FFFFFFF are rejected because they would turn negative as int32.
    if (!id || *id > 0x7FFFFFFF)
        return std::nullopt;
    return static_cast<std::int32_t>(*id);
}

std::int32_t Session::thread_for(std::int32_t selected) const {
    // 0 (any) and -1 (all) both resolve to the thread of the last stop.
    return selected > 0 ? selected : last_stop_.thread;
}

bool Session::alive(std::int32_t thread) {
    // The target's thread list is fetched again on every check.
    const std::vector<DebugThread> all = target_.threads();
    return std::any_of(all.begin(), all.end(),
                       [thread](const DebugThread &t) { return t.id == thread; });
}

bool Session::gone(std::int32_t selected) {
    // 0 and -1 are never gone; only a positive id can be missing.
    return selected > 0 && !alive(selected);
}

Answer Session::set_thread(std::string_view args) {
    if (args.empty() || (args[0] != 'g' && args[0] != 'c'))
        return reply(kMalformed);
    const auto thread = parse_thread(args.substr(1));
    if (!thread)
        return reply(kMalformed);
    // Only positive ids are checked; 0 and -1 are stored as they are and resolved later by
    // thread_for.
    if (*thread > 0 && !alive(*thread))
        return reply(kRefused);
    (args[0] == 'g' ? general_thread_ : continue_thread_) = *thread;
    return reply("OK");
}

Answer Session::thread_alive(std::string_view args) {
    const auto thread = parse_thread(args);
    // "T0" or "T-1" is refused, as neither names one thread.
    return reply(thread && *thread > 0 && alive(*thread) ? "OK" : kRefused);
}

Answer Session::current_thread(std::string_view) {
    // Reports the thread of the last stop, whatever Hg selected since.
    return reply("QC" + hex_number(static_cast<std::uint32_t>(last_stop_.thread)));
}

Answer Session::first_threads(std::string_view) {
    std::string text;
    // All ids go into one 'm' reply, so qsThreadInfo always ends the list; an empty list gives a
    // bare 'l'.
    for (const DebugThread &t : target_.threads())
        text += (text.empty() ? "m" : ",") + hex_number(static_cast<std::uint32_t>(t.id));
    return reply(text.empty() ? "l" : text);
}

Answer Session::more_threads(std::string_view) {
    return reply("l");
}

Answer Session::thread_extra_info(std::string_view args) {
    const auto thread = parse_thread(args);
    // An id that fails to parse matches no thread and gets E02; the state is sent hex-encoded.
    for (const DebugThread &t : target_.threads())
        if (thread && t.id == *thread)
            return reply(to_hex(t.state));
    return reply(kRefused);
}

Answer Session::attached(std::string_view) {
    return reply("1"); // the module was running before the client came: quitting detaches
}

Answer Session::offsets(std::string_view) {
    // No offsets: sections are used at the addresses gdb already has.
    return reply("Text=0;Data=0;Bss=0");
}

Answer Session::symbol(std::string_view) {
    // OK tells gdb the stub needs no symbol values.
    return reply("OK");
}

std::string Session::threads_xml() {
    std::string xml = "<?xml version=\"1.0\"?>\n<threads>\n";
    for (const DebugThread &t : target_.threads())
        xml += "<thread id=\"" + hex_number(static_cast<std::uint32_t>(t.id)) + "\" name=\"" +
               xml_text(t.name) + "\">" + xml_text(t.state) + "</thread>\n";
    return xml + "</threads>\n";
}

Answer Session::transfer(std::string_view args) {
    // object:read:annex:offset,length
    const std::size_t range_at = args.rfind(':');
    if (range_at == std::string_view::npos)
        return reply(kMalformed);
    const std::string_view what = args.substr(0, range_at);
    const std::string_view range = args.substr(range_at + 1);
    if (what == "features:read:target.xml")
        return reply(transfer_piece(target_xml(), range));
    if (what == "threads:read:")
        return reply(transfer_piece(threads_xml(), range));
    if (what.starts_with("features:read:"))
        return reply("E00"); // no such annex
    return reply("");        // no such object
}

Answer Session::read_registers(std::string_view) {
    // Uses the Hg thread, or the stopped thread for 0 and -1.
    const std::int32_t thread = thread_for(general_thread_);
    if (!alive(thread))
        return reply(kRefused);
    std::string text;
    // One group of eight digits per register, in gdb's numbering, up to kRegisterCount.
    for (int r = 0; r < kRegisterCount; ++r) {
        const auto value = target_.read_register(thread, r);
        text += value ? register_hex(*value) : std::string(kUnavailable);
    }
    return reply(text);
}

Answer Session::write_registers(std::string_view args) {
    const std::int32_t thread = thread_for(general_thread_);
    // Eight digits per register; a shorter packet writes only the leading registers.
    if (args.size() % 8 != 0 || args.size() > 8u * kRegisterCount)
        return reply(kMalformed);
    if (!alive(thread))
        return reply(kRefused);
    for (std::size_t r = 0; r * 8 < args.size(); ++r) {
        const std::string_view digits = args.substr(r * 8, 8);
        // Groups holding 'x' or 'X' are skipped, so registers that gdb marked unavailable keep
        // their values.
        if (digits.find_first_of("xX") != std::string_view::npos)
            continue; // unavailable: left as it is
        const auto value = parse_register_hex(digits);
        if (!value)
            return reply(kMalformed);
        // Registers that cannot be written (sr, bad, cause, the floating-point unit) keep their
        // values: gdb writes them all back.
        target_.write_register(thread, static_cast<int>(r), *value);
    }
    return reply("OK");
}

Answer Session::read_register(std::string_view args) {
    const auto number = parse_hex(args);
    const std::int32_t thread = thread_for(general_thread_);
    if (!number || *number >= kRegisterCount)
        return reply(kMalformed);
    if (!alive(thread))
        return reply(kRefused);
    const auto value = target_.read_register(thread, static_cast<int>(*number));
    return reply(value ? register_hex(*value) : std::string(kUnavailable));
}

Answer Session::write_register(std::string_view args) {
    const std::size_t eq = args.find('=');
    if (eq == std::string_view::npos)
        return reply(kMalformed);
    const auto number = parse_hex(args.substr(0, eq));
    const auto value = parse_register_hex(args.substr(eq + 1));
    const std::int32_t thread = thread_for(general_thread_);
    if (!number || *number >= kRegisterCount || !value)
        return reply(kMalformed);
    // Unlike 'G', a single write the target refuses is reported with E02.
    if (!alive(thread) || !target_.write_register(thread, static_cast<int>(*number), *value))
        return reply(kRefused);
    return reply("OK");
}

Answer Session::read_memory(std::string_view args) {
    const auto address_length = parse_pair(args);
    if (!address_length)
        return reply(kMalformed);
    const auto [address, length] = *address_length;
    // Requests larger than kMaxMemoryRead get a shorter reply; a zero length gives an empty buffer
    // and an empty reply rather than an error.
    std::vector<std::uint8_t> bytes(std::min(length, kMaxMemoryRead));
    const std::size_t got = target_.read_memory(address, bytes);
    // Partial reads return the mapped prefix; E0e only when nothing at all could be read.
    if (got == 0 && !bytes.empty())
        return reply(kNoMemory);
    return reply(to_hex(std::span(bytes).first(got)));
}

// M addr,length:hex and X addr,length:binary (its escapes undone by the packet reader).
Answer Session::write_memory(std::string_view args, bool binary) {
    const std::size_t colon = args.find(':');
    if (colon == std::string_view::npos)
        return reply(kMalformed);
    const auto address_length = parse_pair(args.substr(0, colon));
    const std::string_view data = args.substr(colon + 1);
    // 'X' data is taken byte for byte; 'M' data is decoded from hex and fails on bad digits.
    const auto bytes = binary ? std::optional(std::vector<std::uint8_t>(data.begin(), data.end()))
                              : bytes_from_hex(data);
    // The declared length must match the data exactly, or nothing is written.
    if (!address_length || !bytes || bytes->size() != address_length->second)
        return reply(kMalformed);
    const std::size_t put = target_.write_memory(address_length->first, *bytes);
    // A short write still reports E0e even though the bytes before the gap were written.
    return reply(put == bytes->size() ? "OK" : kNoMemory);
}

Answer Session::write_memory_hex(std::string_view args) {
    return write_memory(args, false);
}

Answer Session::write_memory_binary(std::string_view args) {
    return write_memory(args, true);
}

Answer Session::resume(std::optional<std::int32_t> step, std::string_view address) {
    // An address makes the thread that will step, or else the stopped thread, continue from there
    // by setting its pc first.
    if (!address.empty()) { // go on from there
        const auto pc = parse_hex(address);
        const std::int32_t thread = step.value_or(last_stop_.thread);
        if (!pc || !target_.write_register(thread, kRegPc, *pc))
            return reply(kMalformed);
    }
    // No reply now: the stub sends the stop reply when the module stops again.
    running_ = true;
    return {Then::Resume, std::nullopt, step};
}

Answer Session::continue_(std::string_view args) {
    // No step thread: the whole module runs.
    if (gone(continue_thread_))
        return reply(kRefused);
    return resume(std::nullopt, args);
}

Answer Session::step(std::string_view args) {
    if (gone(continue_thread_))
        return reply(kRefused);
    // 0 and -1 in Hc resolve to the stopped thread, which takes the single step.
    return resume(thread_for(continue_thread_), args);
}

// C sig[;addr] and S sig[;addr]: the module has no signals to deliver; the signal is dropped.
Answer Session::resume_with_signal(std::optional<std::int32_t> step, std::string_view args) {
    const std::size_t semicolon = args.find(';');
    // The signal must be hex but is otherwise dropped; without ';' there is no address and the
    // resume starts at the current pc.
    if (!parse_hex(args.substr(0, semicolon)))
        return reply(kMalformed);
    if (gone(continue_thread_))
        return reply(kRefused);
    return resume(step, semicolon == std::string_view::npos ? "" : args.substr(semicolon + 1));
}

Answer Session::continue_signal(std::string_view args) {
    return resume_with_signal(std::nullopt, args);
}

Answer Session::step_signal(std::string_view args) {
    return resume_with_signal(thread_for(continue_thread_), args);
}

Answer Session::resume_actions(std::string_view args) {
    if (args == "?")
        return reply("vCont;c;C;s;S;t");
    // action[:thread] separated by ';'; C and S carry a signal after the letter
    std::optional<std::int32_t> step;
    bool go_on = false;
    std::optional<std::int32_t> stop;
    while (!args.empty()) {
        // "s:104;c" splits into "s:104" (step 0x104) and "c" (the rest run); the last action has
        // no ';', and the prefix removal is clamped so args empties.
        const std::size_t end = std::min(args.find(';'), args.size());
        std::string_view action = args.substr(0, end);
        args.remove_prefix(std::min(end + 1, args.size()));
        std::optional<std::int32_t> thread;
        if (const std::size_t colon = action.find(':'); colon != std::string_view::npos) {
            thread = parse_thread(action.substr(colon + 1));
            if (!thread)
                return reply(kMalformed);
            action = action.substr(0, colon);
        }
        if (action.empty())
            return reply(kMalformed);
        const char letter = action[0];
        if ((letter == 'C' || letter == 'S') ? !parse_hex(action.substr(1)) : action.size() != 1)
            return reply(kMalformed);
        const std::int32_t named = thread.value_or(continue_thread_);
        const std::int32_t who = thread_for(named);
        switch (letter) {
        case 's':
        case 'S':
            if (gone(named))
                return reply(kRefused);
            // Only the first step action counts; later ones do not change the stepping thread.
            if (!step)
                step = who;
            break;
        case 'c':
        case 'C':
            if (gone(named))
                return reply(kRefused);
            go_on = true;
            break;
        // 't' does not resume; it only names a thread for a stop reply.
        case 't':
            stop = who;
            break;
        default:
            return reply(kMalformed);
        }
    }
    // Any 's' or 'c' action resumes the whole module (all-stop), with the stepping thread, if any,
    // taking one instruction.
    if (step || go_on)
        return resume(step, "");
    if (stop) {
        StopEvent event;
        event.signal = 0;
        // The stop reply has signal 0 and names the 't' thread if it exists, otherwise the thread
        // of the last stop.
        event.thread = alive(*stop) ? *stop : last_stop_.thread;
        return reply(stopped(event));
    }
    // An empty action list is malformed.
    return reply(kMalformed);
}

Answer Session::backward(std::string_view args) {
    // Only "bs" and "bc" exist; any other 'b' packet gets the empty reply, as for an unknown
    // command.
    if (args != "s" && args != "c")
        return reply(""); // no other backward command
    if (gone(continue_thread_))
        return reply(kRefused);
    // Like a resume, the module counts as running until the backward run stops; "bs" names the
    // stepping thread and "bc" names none.
    running_ = true;
    return {Then::Back, std::nullopt,
            args == "s" ? std::optional(thread_for(continue_thread_)) : std::nullopt};
}

Answer Session::change_point(std::string_view args, PointChange change) {
    // type,address,kind[;conditions]
    if (args.empty() || args[0] < '0' || args[0] > '4')
        return reply(""); // no such type
    if (args.size() < 2 || args[1] != ',')
        return reply(kMalformed);
    const auto kind = static_cast<PointKind>(args[0] - '0');
    args.remove_prefix(2);
    // Conditions after ';' are ignored; the third field is the breakpoint kind or the watch
    // length, passed on as it is.
    const auto address_length = parse_pair(args.substr(0, args.find(';')));
    if (!address_length)
        return reply(kMalformed);
    // Calls the DebugTarget member that insert_point or remove_point passed in.
    return reply((target_.*change)(kind, address_length->first, address_length->second) ? "OK"
                                                                                        : kRefused);
}

Answer Session::insert_point(std::string_view args) {
    return change_point(args, &DebugTarget::insert_point);
}

Answer Session::remove_point(std::string_view args) {
    return change_point(args, &DebugTarget::remove_point);
}

Answer Session::kill(std::string_view) {
    // 'k' sends no reply; "vKill" answers OK before the run ends.
    return {Then::Kill, std::nullopt, std::nullopt};
}

Answer Session::kill_process(std::string_view) {
    return {Then::Kill, "OK", std::nullopt};
}

Answer Session::detach(std::string_view) {
    // The OK goes out first, then the stub lets the client go and the module runs on.
    return {Then::Detach, "OK", std::nullopt};
}

} // namespace zelvo::gdb
