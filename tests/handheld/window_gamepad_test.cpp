// Gamepads, in process: the window driver and the machine with the real module, built here, on a
// virtual X server of the test's own, with SDL's virtual joysticks standing for pads plugged in
// and pulled out during the run. In process, because a virtual joystick exists only inside the
// process that attaches it; the driver is wrapped by a scenario that acts at points of the run.
#include "handheld/frontends/window/driver.h"
#include "handheld/input/recorder.h"
#include "handheld/loader/module_file.h"
#include "tests/support/scratch.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A pad as SDL's virtual joystick API makes one: a game controller with every standard button
// and axis, numbered as SDL numbers them.
class VirtualPad {
  public:
    VirtualPad() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "virtual pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            throw std::runtime_error(std::string("virtual pad: ") + SDL_GetError());
        joystick_ = SDL_JoystickOpen(index);
        if (joystick_ == nullptr)
            throw std::runtime_error(std::string("virtual pad: ") + SDL_GetError());
        id_ = SDL_JoystickInstanceID(joystick_);
    }
    ~VirtualPad() {
        SDL_JoystickClose(joystick_);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id_)
                SDL_JoystickDetachVirtual(i);
    }
    VirtualPad(const VirtualPad &) = delete;
    VirtualPad &operator=(const VirtualPad &) = delete;

    void button(SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
    }
    void axis(SDL_GameControllerAxis a, Sint16 value) {
        SDL_JoystickSetVirtualAxis(joystick_, a, value);
    }

  private:
    SDL_Joystick *joystick_ = nullptr;
    SDL_JoystickID id_ = 0;
};

// Steps run from the driver's poll, each once its condition holds.
struct Step {
    const char *what;
    std::function<bool(zelvo::Machine &)> ready;
    std::function<void(zelvo::Machine &)> act;
};

class Scenario : public zelvo::Driver {
  public:
    Scenario(zelvo::WindowDriver &window, std::vector<Step> steps)
        : window_(window), steps_(std::move(steps)) {}
    std::optional<std::uint64_t> next_event() override { return window_.next_event(); }
    void act(zelvo::Machine &m) override { window_.act(m); }
    std::optional<zelvo::ControllerSample> sample(std::uint64_t now) override {
        return window_.sample(now);
    }
    void poll(zelvo::Machine &m) override {
        window_.poll(m);
        if (next_ < steps_.size() && steps_[next_].ready(m)) {
            steps_[next_].act(m);
            since_ = m.system().now;
            ++next_;
        }
    }
    std::size_t done() const { return next_; }
    const char *waiting_for() const { return next_ < steps_.size() ? steps_[next_].what : "-"; }
    std::uint64_t since() const { return since_; }

  private:
    zelvo::WindowDriver &window_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::uint64_t since_ = 0;
};

TEST(Gamepad, PadsComeAndGoAndTheirButtonsCombine) {
    const zelvo::test::VirtualDisplay display;
    ASSERT_EQ(::setenv("DISPLAY", display.name().c_str(), 1), 0);
    ::unsetenv("WAYLAND_DISPLAY");
    const zelvo::test::TempDir dir("zelvo-pads");
    zelvo::make_demo_stick(dir / "ms0");

    zelvo::RunOptions options;
    options.ms0 = dir / "ms0";
    options.realtime = true;
    options.time_limit_us = 120'000'000;
    std::ostringstream trace;
    zelvo::Machine machine(zelvo::read_module(ZELVO_MODULE_FILE), options, trace);
    zelvo::WindowDriver window(zelvo::WindowOptions{});
    zelvo::SessionRecorder recorder;
    window.controller().observe_samples(&recorder);

    std::optional<VirtualPad> one, two;
    const auto renames = [](std::uint64_t n) {
        return [n](zelvo::Machine &m) { return m.calls("sceIoRename") >= n; };
    };
    Scenario *scenario = nullptr;
    const auto after = [&scenario](double seconds) {
        return [&scenario, seconds](zelvo::Machine &m) {
            return m.system().now >= scenario->since() + static_cast<std::uint64_t>(seconds * 1e6);
        };
    };
    using B = SDL_GameControllerButton;
    std::vector<Step> steps = {
        // Plugged in during the run, the bottom face button: cross, PSP/PHOTO hidden.
        {"the menu", after(0.5),
         [&](zelvo::Machine &) {
             one.emplace();
             one->button(SDL_CONTROLLER_BUTTON_A, true);
         }},
        {"the first rename", renames(1),
         [&](zelvo::Machine &) { one->button(SDL_CONTROLLER_BUTTON_A, false); }},
        // The left stick, out of its dead zone and back.
        {"the menu again", after(1.5),
         [&](zelvo::Machine &) { one->axis(SDL_CONTROLLER_AXIS_LEFTX, 32767); }},
        {"a few samples", after(0.2),
         [&](zelvo::Machine &) { one->axis(SDL_CONTROLLER_AXIS_LEFTX, 3000); }},
        // A second pad: its left face button is the square, ISO hidden.
        {"a few samples", after(0.2),
         [&](zelvo::Machine &) {
             two.emplace();
             two->button(SDL_CONTROLLER_BUTTON_X, true);
         }},
        {"the second rename", renames(2),
         [&](zelvo::Machine &) { two->button(SDL_CONTROLLER_BUTTON_X, false); }},
        // L held on both; let go on the first, still held by the second, so still repeating.
        {"the menu again", after(1.5),
         [&](zelvo::Machine &) {
             one->button(B::SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
             two->button(B::SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
         }},
        {"the third rename", renames(3),
         [&](zelvo::Machine &) { one->button(B::SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false); }},
        // Pulled out with L still down: its buttons go up with it.
        {"the fourth rename, L still held by the second pad", renames(4),
         [&](zelvo::Machine &) { two.reset(); }},
        {"two seconds without a rename", after(2.5),
         [&](zelvo::Machine &m) { m.finish(zelvo::kExitOk, "the scenario is over"); }},
    };
    Scenario run(window, std::move(steps));
    scenario = &run;
    const zelvo::RunEnd end = machine.run(&run);

    ASSERT_EQ(end.status, zelvo::kExitOk)
        << end.message << " (waiting for " << run.waiting_for() << ")";
    EXPECT_EQ(machine.calls("sceIoRename"), 4u);
    EXPECT_TRUE(fs::exists(dir / "ms0/PSP/Secreto"));
    EXPECT_TRUE(fs::exists(dir / "ms0/Carpeta Oculta"));
    EXPECT_TRUE(fs::exists(dir / "ms0/DATOS OCULTOS"));
    // The samples the module took, as a recording writes them: the stick pushed right, then
    // back inside its dead zone (centred).
    const std::string script = recorder.script(machine.system().now, std::nullopt, false);
    EXPECT_NE(script.find("hold cross\n"), std::string::npos) << script;
    EXPECT_NE(script.find("stick 255 128\n"), std::string::npos) << script;
    EXPECT_NE(script.find("stick 128 128\n"), std::string::npos) << script;
    EXPECT_NE(script.find("hold square\n"), std::string::npos) << script;
    EXPECT_NE(script.find("hold l\n"), std::string::npos) << script;
}

} // namespace
