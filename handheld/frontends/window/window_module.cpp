/*
 * Finds and loads the window module beside the running command, and answers whether the
 * environment names a display. open_window loads the module on its first call and keeps the entry
 * point for later calls. When loading throws WindowUnavailable, the static stays uninitialised, so
 * a later call tries again.
 */
#include "handheld/frontends/window/window_module.h"

#include <cstdlib>
#include <system_error>

#include <dlfcn.h>

namespace zelvo {

namespace {

// Beside the command, whichever build folder or installation it runs from.
constexpr const char *kModuleName = "handheld-window.so";

OpenWindowEntry load_module() {
    std::error_code error;
    const std::filesystem::path command = std::filesystem::read_symlink("/proc/self/exe", error);
    // When /proc/self/exe cannot be read, dlopen gets the bare name and searches its usual library
    // path.
    const std::filesystem::path module =
        error ? std::filesystem::path(kModuleName) : command.parent_path() / kModuleName;
    // Never closed: the window's code must outlast every window, and SDL's exit handlers with it.
    void *library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror gives the loader's own reason; the module's path is reported when it gives none.
        const char *why = ::dlerror();
        throw WindowUnavailable("the window's module cannot be loaded: " +
                                std::string(why != nullptr ? why : module.string()));
    }
    void *entry = ::dlsym(library, kOpenWindowEntry);
    if (entry == nullptr)
        throw WindowUnavailable(module.string() + " is not the window's module");
    return reinterpret_cast<OpenWindowEntry>(entry);
}

} // namespace

bool display_named(const char *variable) {
    const char *value = std::getenv(variable);
    // An empty value, as in DISPLAY=, counts as no display.
    return value != nullptr && *value != '\0';
}

std::optional<std::string> no_display_named() {
    if (display_named("DISPLAY") || display_named("WAYLAND_DISPLAY"))
        return std::nullopt;
    return "neither DISPLAY nor WAYLAND_DISPLAY names a display";
}

std::unique_ptr<WindowFrontEnd> open_window(const WindowOptions &options) {
    // Loaded once per process; every window opens through the same entry.
    static const OpenWindowEntry open = load_module();
    return std::unique_ptr<WindowFrontEnd>(open(&options));
}

} // namespace zelvo
