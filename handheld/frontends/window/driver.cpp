#include "handheld/frontends/window/driver.h"

#include "handheld/frontends/window/pause_banner.h"

#include <ctime>
#include <iostream>
#include <string_view>
#include <system_error>

namespace zelvo {

namespace {

constexpr auto kMessageShown = std::chrono::seconds(5);
// The screen is drawn at most this often in wall-clock time: unpaced (Tab held), and when a
// loaded host leaves the machine behind the wall clock, frames come back to back and all but one
// in each display period are skipped, so the module's time keeps pace with the person's.
constexpr auto kDrawInterval = std::chrono::milliseconds(15);
// A module that never waits has no frames: the window is refreshed from the poll then. Otherwise
// drawing is left to the frames: the machine takes a poll longer than its interval for a pause
// and moves its pacing on, so a poll must stay short for the clock to keep pace.
constexpr auto kIdleDrawInterval = std::chrono::milliseconds(250);
constexpr std::uint64_t kSurveyEveryUs = 1000000; // also catches renames made outside the module

} // namespace

FirstLayout first_layout(int scale, int usable_width, int usable_height) {
    scale = std::max(1, scale);
    FirstLayout first{WindowLayout::fitting(usable_width, usable_height, scale), {}};
    if (first.layout.scale < scale) {
        // The least it takes: the side column beside the screen at scale 1, at its narrowest.
        const Rect needs =
            WindowLayout::at(scale, 1, SidePlace::Beside, 0, 0, kSideMinColumns).whole;
        first.note = "the window opens at scale " + std::to_string(first.layout.scale) +
                     ": scale " + std::to_string(scale) + " does not fit the desktop's " +
                     std::to_string(usable_width) + " x " + std::to_string(usable_height) +
                     " (it needs " + std::to_string(needs.w) + " x " + std::to_string(needs.h) +
                     " with the side column beside it)";
    }
    return first;
}

std::string screenshot_name(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "zelvorandikast-%Y%m%d-%H%M%S.png", &local);
    return name;
}

WindowDriver::WindowDriver(WindowOptions options) : options_(std::move(options)) {
    start_video();
    // On X11 the window's pixels go straight to the server (shared memory) rather than through
    // an OpenGL texture, which without a GPU (a virtual or remote display) is software GL and
    // several times slower. Wayland has only the texture path.
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11")
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Pads work with the window behind another one, as a pad is the handheld's own.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    try {
        pads_subsystem_.emplace(SDL_INIT_GAMECONTROLLER);
    } catch (const SdlError &e) {
        std::cerr << "handheld: no gamepads: " << e.what() << '\n';
    }
    // As asked, unless the desktop is too small for it: then the largest scale that fits, said.
    const int scale = std::max(1, options_.scale);
    WindowLayout layout = WindowLayout::at(scale, scale, SidePlace::Beside, 0, 0);
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        const FirstLayout first = first_layout(options_.scale, usable.w, usable.h);
        layout = first.layout;
        if (!first.note.empty())
            std::cerr << "handheld: " << first.note << '\n';
    }
    window_.reset(SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, layout.whole.w, layout.whole.h,
                                   SDL_WINDOW_RESIZABLE));
    if (!window_)
        throw SdlError("the window cannot open");
    SDL_SetWindowMinimumSize(window_.get(), kLayoutWidth, kLayoutHeight);
    draw(); // black until the first frame
}

std::optional<std::uint64_t> WindowDriver::next_event() {
    return pending_.empty() ? next_frame_ : std::min(next_frame_, pending_.front().at);
}

void WindowDriver::act(Machine &machine) {
    apply_due_input(machine, false);
    const std::uint64_t now = machine.system().now;
    next_frame_ = (now / kFrameUs + 1) * kFrameUs;
    if (Clock::now() - refreshed_at_ < kDrawInterval)
        return;
    refresh(machine);
}

void WindowDriver::poll(Machine &machine) {
    SDL_Event event;
    while (!machine.ending() && SDL_PollEvent(&event))
        handle(event, machine);
    // Paused: the run waits here, the window still answering; input meanwhile counts at once.
    if (state_.paused)
        apply_due_input(machine, true);
    while (state_.paused && !machine.ending()) {
        refresh(machine);
        if (SDL_WaitEventTimeout(&event, 100))
            handle(event, machine);
    }
    if (!machine.system().end && Clock::now() - refreshed_at_ >= kIdleDrawInterval)
        refresh(machine);
}

namespace {

// Events that move the controller (rather than work the emulator or the window).
bool is_input(const SDL_Event &event) {
    switch (event.type) {
    case SDL_KEYDOWN:
        return key_command(event.key.keysym.sym, event.key.keysym.mod) == WindowCommand::None;
    case SDL_KEYUP:
        return event.key.keysym.sym != SDLK_TAB;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
        return true;
    case SDL_WINDOWEVENT:
        return event.window.event == SDL_WINDOWEVENT_FOCUS_LOST;
    default:
        return false;
    }
}

} // namespace

void WindowDriver::take_input(const SDL_Event &event, Machine &machine) {
    const std::uint64_t now = machine.system().now;
    std::uint64_t at = machine.paced() && !state_.paused ? machine.paced_time(Clock::now()) : now;
    if (!pending_.empty())
        at = std::max(at, pending_.back().at); // in the order they came
    if (at <= now) {
        apply_input(event, machine);
        return;
    }
    pending_.push_back({at, event});
}

void WindowDriver::apply_due_input(Machine &machine, bool all) {
    while (!pending_.empty() && (all || pending_.front().at <= machine.system().now)) {
        const SDL_Event event = pending_.front().event;
        pending_.pop_front();
        apply_input(event, machine);
    }
}

void WindowDriver::apply_input(const SDL_Event &event, Machine &machine) {
    switch (event.type) {
    case SDL_KEYDOWN:
        if (keyboard_.key_down(event.key.keysym.sym, event.key.keysym.mod))
            apply_buttons();
        return;
    case SDL_KEYUP:
        if (keyboard_.key_up(event.key.keysym.sym))
            apply_buttons();
        return;
    case SDL_WINDOWEVENT:
        // Focus lost: no key-up comes for keys let go elsewhere.
        keyboard_.clear();
        apply_buttons();
        stop_fast(machine);
        return;
    default:
        if (gamepads_.handle(event))
            apply_buttons();
        return;
    }
}

void WindowDriver::handle(const SDL_Event &event, Machine &machine) {
    if (is_input(event)) {
        take_input(event, machine);
        return;
    }
    switch (event.type) {
    case SDL_QUIT: // the last window closed, or SIGINT / SIGTERM
        machine.finish(kExitInterrupted, "left: the window was closed or a signal asked to quit");
        return;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            machine.finish(kExitInterrupted, "left: the window was closed");
            return;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            all_dirty_ = true;
            return;
        default:
            return;
        }
    case SDL_KEYDOWN:
        if (!event.key.repeat)
            command(key_command(event.key.keysym.sym, event.key.keysym.mod), machine);
        return;
    case SDL_KEYUP:
        if (event.key.keysym.sym == SDLK_TAB)
            stop_fast(machine);
        return;
    default:
        return;
    }
}

void WindowDriver::command(WindowCommand c, Machine &machine) {
    switch (c) {
    case WindowCommand::None:
        return;
    case WindowCommand::Pause:
        state_.paused = !state_.paused;
        screen_dirty_ = true; // the banner over it comes or goes
        return;
    case WindowCommand::Fast:
        if (!state_.fast) {
            paced_before_fast_ = machine.paced();
            machine.set_paced(false);
            state_.fast = true;
        }
        return;
    case WindowCommand::FullScreen:
        full_screen_.toggle(window_.get());
        all_dirty_ = true;
        return;
    case WindowCommand::Screenshot:
        take_screenshot(machine);
        return;
    case WindowCommand::Quit:
        machine.finish(kExitInterrupted, "left with Ctrl-Q");
        return;
    }
}

void WindowDriver::apply_buttons() {
    const std::uint32_t wanted = keyboard_.buttons() | gamepads_.buttons();
    controller_.down(wanted & ~applied_);
    controller_.release(applied_ & ~wanted);
    applied_ = wanted;
    const auto [x, y] = gamepads_.stick();
    controller_.move_stick(x, y);
}

void WindowDriver::stop_fast(Machine &machine) {
    if (!state_.fast)
        return;
    machine.set_paced(paced_before_fast_);
    state_.fast = false;
}

void WindowDriver::take_screenshot(Machine &machine) {
    const std::string name = screenshot_name(std::chrono::system_clock::now());
    std::filesystem::path path = options_.screenshots / name;
    // Two within a second: the second gets a number rather than replacing the first.
    for (int n = 2; std::filesystem::exists(path); ++n)
        path = options_.screenshots /
               (name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".png");
    try {
        save_png(machine.screen(), path);
        state_.message = {"screenshot written:", path.filename().string()};
    } catch (const std::exception &e) {
        std::cerr << "handheld: screenshot: " << e.what() << '\n';
        state_.message = {"screenshot failed:", e.what()};
    }
    message_until_ = Clock::now() + kMessageShown;
}

void WindowDriver::refresh(Machine &machine) {
    refreshed_at_ = Clock::now();
    RgbImage image = machine.screen();
    if (!image_ || image_->rgb != image.rgb) {
        image_ = std::move(image);
        screen_dirty_ = true;
    }
    const std::uint64_t now = machine.system().now;
    const std::uint64_t renames = machine.calls("sceIoRename");
    if (renames_seen_ != renames || now - surveyed_at_ >= kSurveyEveryUs) {
        folders_ = survey_folders(machine.ms0());
        renames_seen_ = renames;
        surveyed_at_ = now;
    }
    if (!state_.message.empty() && refreshed_at_ >= message_until_)
        state_.message.clear();
    state_.gamepads = gamepads_.count();
    state_.debugger = machine.debugger_state();
    std::vector<SideLine> side = side_lines(folders_, state_, side_rows_, side_columns_);
    if (side != side_) {
        side_ = std::move(side);
        side_dirty_ = true;
    }
    if (screen_dirty_ || side_dirty_ || all_dirty_)
        draw();
}

void WindowDriver::present_frame(Machine &machine) {
    image_ = machine.screen();
    screen_dirty_ = true;
    draw();
}

void WindowDriver::draw() {
    SDL_Surface *surface = SDL_GetWindowSurface(window_.get());
    if (surface == nullptr)
        return; // minimised or being resized: the next exposure draws all
    const SDL_PixelFormat &f = *surface->format;
    // The window's own 32-bit layout is drawn on directly; any other through a staging surface.
    const bool direct = f.BytesPerPixel == 4 && f.Rloss == 0 && f.Gloss == 0 && f.Bloss == 0;
    SurfaceHandle staging;
    SDL_Surface *target = surface;
    if (!direct) {
        staging.reset(
            SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGB888));
        if (!staging)
            return;
        target = staging.get();
        all_dirty_ = true;
    }
    const WindowLayout layout = WindowLayout::fitting(surface->w, surface->h);
    if (layout.side_rows() != side_rows_ || layout.side_columns != side_columns_) {
        // The column grew or shrank: its lines follow.
        side_rows_ = layout.side_rows();
        side_columns_ = layout.side_columns;
        side_ = side_lines(folders_, state_, side_rows_, side_columns_);
        side_dirty_ = true;
    }
    if (SDL_MUSTLOCK(target))
        SDL_LockSurface(target);
    PixelCanvas canvas(target->pixels, target->pitch, target->w, target->h,
                       {target->format->Rshift, target->format->Gshift, target->format->Bshift});
    std::vector<SDL_Rect> changed;
    const auto mark = [&changed](const Rect &r) { changed.push_back({r.x, r.y, r.w, r.h}); };
    if (all_dirty_) {
        canvas.fill({0, 0, canvas.width(), canvas.height()}, kSideBackground);
        screen_dirty_ = side_dirty_ = true;
    }
    if (screen_dirty_) {
        canvas.blit_scaled(image_ ? *image_ : RgbImage{}, layout.screen.x, layout.screen.y,
                           layout.scale);
        if (state_.paused)
            draw_pause_banner(canvas, layout);
        mark(layout.screen);
    }
    if (side_dirty_) {
        canvas.fill(layout.side, kSideBackground);
        const int line_height = kGlyphHeight * layout.side_scale;
        for (std::size_t i = 0; i < side_.size(); ++i)
            canvas.text(side_[i].text, layout.side.x,
                        layout.side.y + static_cast<int>(i) * line_height, layout.side_scale,
                        side_[i].colour, kSideBackground);
        mark(layout.side);
    }
    if (SDL_MUSTLOCK(target))
        SDL_UnlockSurface(target);
    if (!direct)
        SDL_BlitSurface(staging.get(), nullptr, surface, nullptr);
    if (all_dirty_) {
        SDL_UpdateWindowSurface(window_.get());
    } else {
        // Only what changed goes to the display: an idle menu sends nothing.
        for (SDL_Rect &r : changed)
            SDL_IntersectRect(&r, &surface->clip_rect, &r);
        SDL_UpdateWindowSurfaceRects(window_.get(), changed.data(),
                                     static_cast<int>(changed.size()));
    }
    screen_dirty_ = side_dirty_ = all_dirty_ = false;
}

} // namespace zelvo
