// The one input model: the controller's buttons and stick as samples see them, a session written
// out as a script and that script parsed back, the window's key and gamepad maps.
#include "handheld/frontends/script.h"
#include "handheld/frontends/window/gamepads.h"
#include "handheld/frontends/window/keys.h"
#include "handheld/input/buttons.h"
#include "handheld/input/controller.h"
#include "handheld/input/recorder.h"

#include <gtest/gtest.h>

namespace {

using zelvo::ControllerSample;

std::uint32_t mask(const char *button) {
    return zelvo::button_mask(button).value();
}

// ---- the controller ----

TEST(Controller, ATapBetweenTwoSamplesIsSeenOnceAndAHoldUntilItsRelease) {
    const std::uint32_t cross = mask("cross"), circle = mask("circle");
    zelvo::Controller c;
    // Down and let go before any sample: the next sample still has it, the one after not.
    c.down(cross);
    c.release(cross);
    EXPECT_EQ(c.sample(1).buttons, cross);
    EXPECT_EQ(c.sample(2).buttons, 0u);
    // Held across samples, let go after one: up at once.
    c.down(circle);
    EXPECT_EQ(c.sample(3).buttons, circle);
    c.release(circle);
    EXPECT_EQ(c.sample(4).buttons, 0u);
    // A script's release is immediate, seen or not.
    c.down(cross);
    c.up(cross);
    EXPECT_EQ(c.sample(5).buttons, 0u);
    // Pressed again after a release not yet seen: held, not let go after the sample.
    c.down(cross);
    c.release(cross);
    c.down(cross);
    EXPECT_EQ(c.sample(6).buttons, cross);
    EXPECT_EQ(c.sample(7).buttons, cross);
    c.move_stick(255, 0);
    EXPECT_EQ(c.sample(8), ControllerSample(cross, 255, 0));
}

// ---- recording ----

struct RecordCase {
    const char *name;
    std::vector<std::pair<std::uint64_t, ControllerSample>> samples;
    std::uint64_t end;
    std::optional<int> stopped; // ended from outside the module, with this status
    bool input_ran_out;
    std::string lines; // after the header
};

const RecordCase kRecordCases[] = {
    {"NothingPressed", {{16667, {}}, {33334, {}}}, 50000, std::nullopt, false, "wait 0.05s\n"},
    {"HoldAndReleaseThenThePersonLeft",
     {{16667, {}}, {100002, 0x4000}, {116669, 0x4000}, {133336, 0}},
     2000000,
     130,
     false,
     "wait 0.100002s\nhold cross\nwait 0.033334s\nrelease cross\nwait 1.866664s\nstop 130\n"},
    // A stop in the same instant as the sample that saw the key: no wait between them.
    {"StoppedAtTheSampleOfAKey",
     {{16667, {}}, {100002, 0x4000}},
     100002,
     0,
     false,
     "wait 0.100002s\nhold cross\nstop\n"},
    // The input ran out at a read after the last sample: the script ends at that sample, unchanged
    // samples included.
    {"InputRanOut",
     {{16667, 0x4000}, {33334, 0x4000}, {50001, 0x4000}},
     66668,
     std::nullopt,
     true,
     "wait 0.016667s\nhold cross\nwait 0.033334s\n"},
    {"SeveralAtOnceAndAStick",
     {{1000000, 0x4000 | 0x0020}, {2000000, {0x0020, 255, 128}}, {3000000, {}}},
     3000000,
     std::nullopt,
     false,
     "wait 1s\nhold right cross\nwait 1s\nrelease cross\nstick 255 128\nwait 1s\nrelease "
     "right\nstick 128 128\n"},
};

class Recording : public testing::TestWithParam<RecordCase> {};

TEST_P(Recording, WritesTheSamplesAsAScript) {
    const RecordCase &c = GetParam();
    zelvo::SessionRecorder recorder;
    for (const auto &[at, sample] : c.samples)
        recorder.observe(at, sample);
    const std::string script = recorder.script(c.end, c.stopped, c.input_ran_out);
    ASSERT_TRUE(script.starts_with("#"));
    EXPECT_EQ(script.substr(script.find("\nw") + 1), c.lines);
    // What is written is what the language reads back.
    EXPECT_NO_THROW(zelvo::parse_script(script));
}

INSTANTIATE_TEST_SUITE_P(Cases, Recording, testing::ValuesIn(kRecordCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Recording, SecondsAreWrittenExactly) {
    for (const std::uint64_t us : {1ull, 16667ull, 999999ull, 1000000ull, 3600000001ull}) {
        const std::string written = zelvo::script_seconds(us);
        EXPECT_EQ(zelvo::parse_duration(written), us) << written;
    }
    EXPECT_EQ(zelvo::script_seconds(2000000), "2s");
    EXPECT_EQ(zelvo::script_seconds(1516680), "1.51668s");
}

TEST(Script, TheStickCommand) {
    const auto commands = zelvo::parse_script("stick 0 255; stick 128 128");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, zelvo::ScriptCommand::Kind::Stick);
    EXPECT_EQ(commands[0].number, 0u);
    EXPECT_EQ(commands[0].second, 255u);
    for (const char *bad :
         {"stick", "stick 1", "stick 256 0", "stick 0 -1", "stick a b", "stick 1 2 3"})
        EXPECT_THROW(zelvo::parse_script(bad), zelvo::ScriptError) << bad;
}

// ---- the window's keys and gamepads ----

TEST(WindowKeys, ButtonsAndCommands) {
    const struct {
        SDL_Keycode key;
        Uint16 modifiers;
        const char *button; // or nullptr
        zelvo::WindowCommand command;
    } cases[] = {
        {SDLK_UP, 0, "up", zelvo::WindowCommand::None},
        {SDLK_LEFT, 0, "left", zelvo::WindowCommand::None},
        {SDLK_x, 0, "cross", zelvo::WindowCommand::None},
        {SDLK_o, 0, "circle", zelvo::WindowCommand::None},
        {SDLK_s, 0, "square", zelvo::WindowCommand::None},
        {SDLK_t, 0, "triangle", zelvo::WindowCommand::None},
        {SDLK_q, 0, "l", zelvo::WindowCommand::None},
        {SDLK_e, 0, "r", zelvo::WindowCommand::None},
        {SDLK_RETURN, 0, "start", zelvo::WindowCommand::None},
        {SDLK_KP_ENTER, 0, "start", zelvo::WindowCommand::None},
        {SDLK_BACKSPACE, 0, "select", zelvo::WindowCommand::None},
        {SDLK_q, KMOD_LCTRL, nullptr, zelvo::WindowCommand::Quit},
        {SDLK_c, KMOD_RCTRL, nullptr, zelvo::WindowCommand::Quit},
        {SDLK_x, KMOD_LCTRL, nullptr, zelvo::WindowCommand::None},
        {SDLK_p, 0, nullptr, zelvo::WindowCommand::Pause},
        {SDLK_TAB, 0, nullptr, zelvo::WindowCommand::Fast},
        {SDLK_F11, 0, nullptr, zelvo::WindowCommand::FullScreen},
        {SDLK_F12, 0, nullptr, zelvo::WindowCommand::Screenshot},
        {SDLK_z, 0, nullptr, zelvo::WindowCommand::None},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zelvo::key_button(c.key, c.modifiers), c.button ? mask(c.button) : 0u)
            << SDL_GetKeyName(c.key);
        EXPECT_EQ(zelvo::key_command(c.key, c.modifiers), c.command) << SDL_GetKeyName(c.key);
    }
}

TEST(WindowKeys, TwoKeysOfOneButtonHoldItUntilBothAreUp) {
    zelvo::KeyboardButtons keys;
    EXPECT_TRUE(keys.key_down(SDLK_RETURN, 0));
    EXPECT_TRUE(keys.key_down(SDLK_KP_ENTER, 0));
    EXPECT_FALSE(keys.key_down(SDLK_z, 0));
    keys.key_up(SDLK_RETURN);
    EXPECT_EQ(keys.buttons(), mask("start"));
    keys.key_up(SDLK_KP_ENTER);
    EXPECT_EQ(keys.buttons(), 0u);
    // Ctrl pressed after the key: its release still lets the button go.
    keys.key_down(SDLK_x, 0);
    keys.key_up(SDLK_x);
    EXPECT_EQ(keys.buttons(), 0u);
}

TEST(Gamepad, FaceButtonsByPositionAndTheStickWithADeadZone) {
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_A), mask("cross"));
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_B), mask("circle"));
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_X), mask("square"));
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_Y), mask("triangle"));
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), mask("l"));
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), mask("r"));
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), mask("down"));
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_START), mask("start"));
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_BACK), mask("select"));
    EXPECT_EQ(zelvo::pad_button(SDL_CONTROLLER_BUTTON_GUIDE), 0u);

    EXPECT_EQ(zelvo::stick_byte(-32768), 0);
    EXPECT_EQ(zelvo::stick_byte(0), 128);
    EXPECT_EQ(zelvo::stick_byte(32767), 255);
    EXPECT_TRUE(zelvo::in_dead_zone(zelvo::kStickDeadZone - 1, 0));
    EXPECT_TRUE(zelvo::in_dead_zone(5000, -5000));
    EXPECT_FALSE(zelvo::in_dead_zone(6000, 6000));
    EXPECT_FALSE(zelvo::in_dead_zone(0, -32768));
}

} // namespace
