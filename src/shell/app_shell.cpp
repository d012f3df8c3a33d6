// The application shell: web context, windows and views, event delivery, the event loop and the
// WebDriver hook of automation mode.
#include "shell/app_shell.hpp"

#include "shell/app_paths.hpp"
#include "shell/app_uri.hpp"
#include "shell/default_icon.hpp"
#include "shell/event_queue.hpp"
#include "shell/gtk_dialogs.hpp"
#include "shell/page_script.hpp"
#include "shell/plugin_router.hpp"
#include "shell/uri_launcher.hpp"
#include "shell/web_engine_setup.hpp"
#include "shell/webkit_parts.hpp"

#include <gtk/gtk.h>

#include <iostream>
#include <map>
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

namespace {

// One open window: its GTK window, its web view (we hold a reference) and what its signals use.
struct ViewRecord {
    AppShell::Impl* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool ready = false;  // a page of our origin has finished loading; events go only to such pages
    ViewPolicy policy;
};

}  // namespace

struct AppShell::Impl {
    Impl(AppShell& owner, AppContext& app, Dispatcher& dispatcher, ShellOptions options)
        : owner(owner),
          app(app),
          dispatcher(dispatcher),
          options(std::move(options)),
          events([](std::function<void()> fn) { post_to_main(std::move(fn)); },
                 [this](const QueuedEvent& e) { deliver(e); }, [this] { flush_events(); }),
          dialogs([this]() -> void* { return focused_window(); }),
          router(events, launcher(), dialogs, [](std::function<void()> fn) { post_to_main(std::move(fn)); }) {
        routes.dispatcher = &dispatcher;
        routes.plugins = &router;
    }

    UriLauncher& launcher() {
        if (options.automation) return recording_launcher;
        return desktop_launcher;
    }

    AppShell& owner;
    AppContext& app;
    Dispatcher& dispatcher;
    ShellOptions options;
    SetupHook setup;
    SetupHook after_first_load;

    EventQueue events;
    DesktopUriLauncher desktop_launcher;
    RecordingUriLauncher recording_launcher{std::cout};
    GtkDialogProvider dialogs;
    PluginRouter router;
    BridgeRoutes routes;

    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<ViewRecord>, std::less<>> windows;
    std::map<std::string, std::function<bool(PermissionKind)>, std::less<>> permission_policies;
    std::vector<std::function<void()>> exit_fns;
    int exit_code = 0;
    bool quit_requested = false;
    bool loop_running = false;
    int webdriver_windows = 0;

    ViewRecord* find(std::string_view label) const {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    void* focused_window() const {
        for (const auto& [label, rec] : windows)
            if (gtk_window_is_active(GTK_WINDOW(rec->window))) return rec->window;
        auto* main = find("main");
        return main ? main->window : nullptr;
    }

    // --- events ------------------------------------------------------------------------------
    // A drained burst reaches each page as one call holding a JSON array of [name, payload] pairs
    // (one script call per event would keep a streaming page from ever drawing a frame). Names are
    // checked event names and payloads are JSON texts, so the array is valid JSON.
    static constexpr std::size_t kBatchEvents = 512;
    static constexpr std::size_t kBatchBytes = 1 << 20;
    std::string event_batch;
    std::size_t batched = 0;

    void deliver(const QueuedEvent& e) {
        event_batch += batched == 0 ? "[[\"" : ",[\"";
        event_batch += e.name;
        event_batch += "\",";
        event_batch += e.payload_json;
        event_batch += ']';
        if (++batched >= kBatchEvents || event_batch.size() >= kBatchBytes) flush_events();
    }

    void flush_events() {
        if (batched == 0) return;
        event_batch += ']';
        for (const auto& [label, rec] : windows) {
            if (!rec->ready) continue;
            // The batch travels as an argument, never as script source.
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(event_batch.c_str()));
            const std::string_view body = event_delivery_body();
            webkit_web_view_call_async_javascript_function(rec->view, body.data(), static_cast<gssize>(body.size()),
                                                           g_variant_builder_end(&builder), nullptr, nullptr,
                                                           nullptr, nullptr, nullptr);
        }
        event_batch.clear();
        batched = 0;
    }

    // --- windows -----------------------------------------------------------------------------
    ViewRecord* create_window(const WindowConfig& config, bool automation_controlled) {
        auto rec = std::make_unique<ViewRecord>();
        rec->shell = this;
        rec->label = config.label;
        rec->policy.dialogs = options.automation ? nullptr : &dialogs;
        if (auto it = permission_policies.find(config.label); it != permission_policies.end())
            rec->policy.permissions = it->second;

        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        GObject* object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                manager, "is-controlled-by-automation",
                                                automation_controlled ? TRUE : FALSE, nullptr));
        rec->view = WEBKIT_WEB_VIEW(object);
        g_object_ref_sink(rec->view);
        attach_command_bridge(manager, rec->view, config.label, &routes);
        g_object_unref(manager);

        apply_view_settings(rec->view, options.automation && config.label == "main");

        attach_view_policy(rec->view, &rec->policy);
        g_signal_connect(rec->view, "load-changed", G_CALLBACK(on_load_changed), rec.get());
        g_signal_connect(rec->view, "web-process-terminated", G_CALLBACK(on_process_terminated), rec.get());
        g_signal_connect(rec->view, "close", G_CALLBACK(on_view_close), rec.get());

        rec->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(rec->window);
        gtk_window_set_title(window, config.title.c_str());
        gtk_window_set_default_size(window, config.width, config.height);
        if (config.min_width > 0 || config.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = config.min_width;
            hints.min_height = config.min_height;
            gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        gtk_window_set_role(window, config.label.c_str());
        gtk_container_add(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));
        g_signal_connect(rec->window, "destroy", G_CALLBACK(on_window_destroy), rec.get());
        gtk_widget_show_all(rec->window);

        ViewRecord* raw = rec.get();
        windows[config.label] = std::move(rec);
        return raw;
    }

    void load_page(ViewRecord* rec, std::string_view path) {
        webkit_web_view_load_uri(rec->view, app_page_uri(path).c_str());
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* rec = static_cast<ViewRecord*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            rec->ready = false;  // events meanwhile are dropped: the new page's listeners come later
        } else if (event == WEBKIT_LOAD_FINISHED) {
            const char* uri = webkit_web_view_get_uri(view);
            rec->ready = uri && is_app_uri(uri);
            if (rec->label == "main") rec->shell->run_after_first_load();
        }
    }

    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<ViewRecord*>(data)->ready = false;
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        gtk_widget_destroy(static_cast<ViewRecord*>(data)->window);
    }

    static void on_window_destroy(GtkWidget*, gpointer data) {
        auto* rec = static_cast<ViewRecord*>(data);
        Impl* self = rec->shell;
        // The view may outlive its window for a moment (WebKit or WebDriver hold references):
        // its signals must no longer reach the record.
        g_signal_handlers_disconnect_by_data(rec->view, rec);
        g_signal_handlers_disconnect_by_data(rec->view, &rec->policy);
        WebKitWebView* view = rec->view;
        const std::string label = rec->label;
        self->windows.erase(label);  // frees rec
        g_object_unref(view);
        if (self->windows.empty()) self->owner.quit(0);  // closing the last window ends the program
    }

    // --- automation --------------------------------------------------------------------------
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, kProductName);
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    }

    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->find("main")) {
            // The driver's first window is the main window: the same start as without a driver.
            ViewRecord* main = self->create_window(main_window_spec(), true);
            self->start_main_window(main);
            return main->view;
        }
        WindowConfig config;
        config.label = "webdriver-" + std::to_string(++self->webdriver_windows);
        ViewRecord* rec = self->create_window(config, true);
        self->load_page(rec, "/");
        return rec->view;
    }

    // The first page load starts before the setup hook runs, so that the web process starts up
    // while the hook opens the database. The page still sees nothing before the hook is done: its
    // files and its command calls are answered on this thread, after it.
    void start_main_window(ViewRecord* main) {
        load_page(main, "/");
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

AppShell::AppShell(AppContext& app, Dispatcher& dispatcher, ShellOptions options)
    : impl_(std::make_unique<Impl>(*this, app, dispatcher, std::move(options))) {}

AppShell::~AppShell() = default;

void AppShell::set_setup_hook(SetupHook hook) { impl_->setup = std::move(hook); }
void AppShell::set_after_first_load_hook(SetupHook hook) { impl_->after_first_load = std::move(hook); }

EventSink& AppShell::events() { return impl_->events; }
UriLauncher& AppShell::launcher() { return impl_->launcher(); }
DialogProvider& AppShell::dialogs() { return impl_->dialogs; }

Status AppShell::build() {
    remember_main_thread();
    g_set_prgname(kAppId);
    g_set_application_name(kProductName);
    if (!gtk_init_check(nullptr, nullptr)) return Err{"GTK konnte nicht gestartet werden (kein Display?)"};

    // Default window icon: the embedded 32×32 image.
    {
        auto png = default_icon_png();
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        GError* error = nullptr;
        bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
        GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (!icon) {
            std::string why = error ? error->message : "leeres Bild";
            if (error) g_error_free(error);
            if (loader) g_object_unref(loader);
            return Err{"Standard-Fenstersymbol fehlt: " + why};
        }
        gtk_window_set_default_icon(icon);
        g_object_unref(loader);
    }

    // One web context; website data persists under the application's own directories.
    impl_->context = new_web_context(impl_->options.data_dir, impl_->options.cache_dir);
    register_ui_scheme(impl_->context);

    if (impl_->options.automation) {
        // Must be set before any view exists.
        webkit_web_context_set_automation_allowed(impl_->context, TRUE);
        g_signal_connect(impl_->context, "automation-started", G_CALLBACK(Impl::on_automation_started), impl_.get());
    }
    return ok_status();
}

int AppShell::run() {
    if (!impl_->options.automation) {
        impl_->start_main_window(impl_->create_window(main_window_spec(), false));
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
    impl_->permission_policies[std::string(label)] = policy;
    if (auto* rec = impl_->find(label)) rec->policy.permissions = std::move(policy);
}

bool AppShell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

bool AppShell::show_window(std::string_view label) {
    auto* rec = impl_->find(label);
    if (!rec) return false;
    gtk_widget_show(rec->window);
    return true;
}

bool AppShell::hide_window(std::string_view label) {
    auto* rec = impl_->find(label);
    if (!rec) return false;
    gtk_widget_hide(rec->window);
    return true;
}

bool AppShell::present_window(std::string_view label) {
    auto* rec = impl_->find(label);
    if (!rec) return false;
    gtk_widget_show(rec->window);
    gtk_window_present(GTK_WINDOW(rec->window));
    return true;
}

bool AppShell::is_window_visible(std::string_view label) const {
    auto* rec = impl_->find(label);
    return rec && gtk_widget_get_visible(rec->window);
}

bool AppShell::open_window(const WindowConfig& config) {
    if (config.label.empty()) return false;
    if (impl_->find(config.label)) return present_window(config.label);
    ViewRecord* rec = impl_->create_window(config, impl_->options.automation);
    impl_->load_page(rec, config.path);
    return true;
}

bool AppShell::close_window(std::string_view label) {
    auto* rec = impl_->find(label);
    if (!rec) return false;
    gtk_widget_destroy(rec->window);
    return true;
}

void* AppShell::native_window(std::string_view label) const {
    auto* rec = impl_->find(label);
    return rec ? rec->window : nullptr;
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
