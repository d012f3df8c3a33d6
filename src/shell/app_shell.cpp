// The application shell: puts the main-thread hop, the web context, the window registry, event
// delivery and WebDriver windows together behind AppShell, and runs the start-up hooks, the event
// loop and the exit callbacks.
#include "shell/app_shell.hpp"

#include "shell/app_paths.hpp"
#include "shell/child_process_end.hpp"
#include "shell/event_delivery_impl.hpp"
#include "shell/event_queue.hpp"
#include "shell/gtk_dialogs.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugin_router.hpp"
#include "shell/termination_signals.hpp"
#include "shell/ui_window_control.hpp"
#include "shell/uri_launcher.hpp"
#include "shell/webdriver_session_impl.hpp"
#include "shell/webkit_parts.hpp"
#include "shell/window_registry_impl.hpp"

#include <gtk/gtk.h>

#include <iostream>
#include <memory>
#include <vector>

namespace velmora {

WindowConfig main_window_spec() {
    WindowConfig config;
    config.label = "main";
    config.path = "/";
    config.title = kProductName;
    config.width = 1400;
    config.height = 900;
    config.min_width = 800;
    config.min_height = 600;
    return config;
}

struct AppShell::Impl {
    Impl(AppShell& owner, Dispatcher& dispatcher, ShellOptions options)
        : owner(owner),
          options(std::move(options)),
          events([](std::function<void()> fn) { post_to_main(std::move(fn)); },
                 [this](const QueuedEvent& e) { delivery.deliver(e); }, [this] { delivery.flush(); }),
          dialogs([this]() -> void* { return windows.focused_window(); }),
          router(events, launcher(), dialogs, [](std::function<void()> fn) { post_to_main(std::move(fn)); }),
          routes{&dispatcher, &router},
          windows(&routes, &dialogs, this->options.automation,
                  {[this] { run_after_first_load(); }, [this] { this->owner.quit(0); },
                   [this](const std::string& label) {
                       events.emit("window-page-gone", Json{{"label", label}});
                   }}),
          delivery(windows),
          webdriver(windows, [this](ViewRecord* main) { start_main_window(main); }) {}

    UriLauncher& launcher() {
        if (options.automation) return recording_launcher;
        return desktop_launcher;
    }

    AppShell& owner;
    ShellOptions options;
    SetupHook setup;
    SetupHook after_first_load;

    EventQueue events;
    DesktopUriLauncher desktop_launcher;
    RecordingUriLauncher recording_launcher{std::cout};
    GtkDialogProvider dialogs;
    PluginRouter router;
    BridgeRoutes routes;
    WindowRegistry windows;
    EventDelivery delivery;
    WebDriverWindows webdriver;
    std::unique_ptr<UiWindowControl> ui_windows;

    std::vector<std::function<void()>> exit_fns;
    int exit_code = 0;
    bool quit_requested = false;
    bool loop_running = false;

    // The first page load starts before the setup hook runs, so that the web process starts up
    // while the hook loads the stored rules. The page still sees nothing before the hook is done:
    // its files and its command calls are answered on this thread, after it.
    void start_main_window(ViewRecord* main) {
        windows.load_page(main, "/");
        if (int rc = run_setup(); rc != 0) owner.quit(rc);
    }

    void run_after_first_load() {
        if (!after_first_load || quit_requested) return;
        auto hook = std::move(after_first_load);
        after_first_load = nullptr;
        if (int rc = hook(owner); rc != 0) owner.quit(rc);
    }

    int run_setup() {
        if (!setup) return 0;
        auto hook = std::move(setup);
        setup = nullptr;
        return hook(owner);
    }
};

AppShell::AppShell(AppContext&, Dispatcher& dispatcher, ShellOptions options)
    : impl_(std::make_unique<Impl>(*this, dispatcher, std::move(options))) {
    impl_->ui_windows = make_ui_window_control(*this, impl_->windows);
    impl_->router.set_page_emit_observer(
        [this](std::string_view window, std::string_view event) { impl_->windows.page_emitted(window, event); });
}

AppShell::~AppShell() = default;

void AppShell::set_setup_hook(SetupHook hook) { impl_->setup = std::move(hook); }
void AppShell::set_after_first_load_hook(SetupHook hook) { impl_->after_first_load = std::move(hook); }

EventSink& AppShell::events() { return impl_->events; }
UriLauncher& AppShell::launcher() { return impl_->launcher(); }
DialogProvider& AppShell::dialogs() { return impl_->dialogs; }
UiWindowControl& AppShell::ui_windows() { return *impl_->ui_windows; }

Status AppShell::build() {
    remember_main_thread();
    g_set_prgname(kAppId);
    g_set_application_name(kProductName);
    if (!gtk_init_check(nullptr, nullptr)) return Err{"GTK konnte nicht gestartet werden (kein Display?)"};
    end_children_on_termination_signals();
    if (auto st = set_default_window_icon(); !st) return st;
    return ok_status();
}

int AppShell::run() {
    // The web engine starts its network process with its context: made here, not in build(), so
    // that a start ended before the loop (an unusable database) leaves no process of it behind.
    WebKitWebContext* context = make_app_web_context(impl_->options.data_dir, impl_->options.cache_dir);
    impl_->windows.set_web_context(context);
    if (impl_->options.automation) impl_->webdriver.enable(context);
    if (!impl_->options.automation) {
        impl_->start_main_window(impl_->windows.create(main_window_spec(), false));
    }
    if (!impl_->quit_requested) {
        impl_->loop_running = true;
        gtk_main();
        impl_->loop_running = false;
    }
    for (auto& fn : impl_->exit_fns) fn();
    return impl_->exit_code;
}

void AppShell::set_permission_policy(std::string_view label, std::function<bool(PermissionKind)> policy) {
    impl_->windows.set_permission_policy(label, std::move(policy));
}

bool AppShell::has_window(std::string_view label) const { return impl_->windows.find(label) != nullptr; }

bool AppShell::show_window(std::string_view label) {
    auto* rec = impl_->windows.find(label);
    if (!rec) return false;
    gtk_widget_show(rec->window);
    return true;
}

bool AppShell::hide_window(std::string_view label) {
    auto* rec = impl_->windows.find(label);
    if (!rec) return false;
    gtk_widget_hide(rec->window);
    return true;
}

bool AppShell::present_window(std::string_view label) {
    auto* rec = impl_->windows.find(label);
    if (!rec) return false;
    gtk_widget_show(rec->window);
    gtk_window_present(GTK_WINDOW(rec->window));
    return true;
}

bool AppShell::is_window_visible(std::string_view label) const {
    auto* rec = impl_->windows.find(label);
    return rec && gtk_widget_get_visible(rec->window);
}

bool AppShell::open_window(const WindowConfig& config) {
    if (config.label.empty()) return false;
    if (impl_->windows.find(config.label)) return present_window(config.label);
    ViewRecord* rec = impl_->windows.create(config, impl_->options.automation);
    impl_->windows.load_page(rec, config.path);
    return true;
}

bool AppShell::close_window(std::string_view label) {
    auto* rec = impl_->windows.find(label);
    if (!rec) return false;
    gtk_widget_destroy(rec->window);
    return true;
}

void* AppShell::native_window(std::string_view label) const {
    auto* rec = impl_->windows.find(label);
    return rec ? rec->window : nullptr;
}

void AppShell::end_web_processes() {
    impl_->windows.terminate_web_processes();
    // The web engine starts its helpers itself (sandboxed ones through bwrap and a D-Bus proxy) and
    // offers no way to end the network process: whatever of them is left is ended here by name.
    end_child_processes(
        [](std::string_view name) { return name.starts_with("WebKit") || name == "bwrap" || name == "xdg-dbus-proxy"; },
        std::chrono::seconds(2));
}

void AppShell::on_exit(std::function<void()> fn) { impl_->exit_fns.push_back(std::move(fn)); }

void AppShell::quit(int code) {
    if (!on_main_thread()) {
        post_to_main([this, code] { quit(code); });
        return;
    }
    if (impl_->quit_requested) return;
    impl_->quit_requested = true;
    impl_->exit_code = code;
    if (impl_->loop_running) gtk_main_quit();
}

void AppShell::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

}  // namespace velmora
