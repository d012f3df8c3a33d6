// AppShell: the desktop application shell on GTK 3 + WebKitGTK 4.1. It owns the one web context
// (custom scheme velmora://app/ serving the embedded UI, persistent website data under the data
// directory), the windows and their web views, the command bridge between pages and the dispatcher,
// the event broadcast, the navigation policy and, with VELMORA_AUTOMATION=1 only, WebDriver support.
// GTK and WebKit types stay behind this interface.
//
// Order of use (run() in src/app/run.cpp):
//   AppShell shell(app, dispatcher, options);   // app.events/launcher/dialogs point into the shell
//   shell.set_setup_hook(...);
//   shell.set_after_first_load_hook(...);
//   if (auto st = shell.build(); !st) ...;      // GTK and the default icon
//   int code = shell.run();                     // web context, scheme, automation hook, window `main`,
//                                               // setup hook, event loop, exit callbacks
#pragma once

#include "core/app_context.hpp"
#include "core/dispatcher.hpp"
#include "shell/shell_control.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

struct ShellOptions {
    bool automation = false;
    // Where WebKit keeps website data (local storage, IndexedDB, cookies) and its caches; when
    // unset (no home directory) website data lives in WebKit's default place.
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> cache_dir;
};

// The label and config of the main window.
WindowConfig main_window_spec();

class AppShell final : public ShellControl {
public:
    // Runs once on the main thread after window `main` exists and before any command call is
    // delivered; a non-zero result ends the program with that exit status.
    using SetupHook = std::function<int(ShellControl&)>;

    AppShell(AppContext& app, Dispatcher& dispatcher, ShellOptions options);
    ~AppShell() override;
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    void set_setup_hook(SetupHook hook);
    // Runs once on the main thread when the main window's first page load has ended (loaded or
    // failed): start-up work the first page must not wait for. A non-zero result ends the program.
    void set_after_first_load_hook(SetupHook hook);
    Status build();
    int run();

    EventSink& events();
    UriLauncher& launcher();
    DialogProvider& dialogs();
    UiWindowControl& ui_windows();

    void set_permission_policy(std::string_view label, std::function<bool(PermissionKind)> policy) override;
    bool has_window(std::string_view label) const override;
    bool show_window(std::string_view label) override;
    bool hide_window(std::string_view label) override;
    bool present_window(std::string_view label) override;
    bool is_window_visible(std::string_view label) const override;
    bool open_window(const WindowConfig& config) override;
    bool close_window(std::string_view label) override;
    void* native_window(std::string_view label) const override;
    void end_web_processes() override;
    void on_exit(std::function<void()> fn) override;
    void quit(int code) override;
    void run_on_main(std::function<void()> fn) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
