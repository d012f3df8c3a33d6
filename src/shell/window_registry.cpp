// The window registry: creating windows with their views, tracking page loads, and tearing a
// window down when it closes.
#include "shell/window_registry_impl.hpp"

#include "core/glib_handles.hpp"
#include "shell/app_uri.hpp"
#include "shell/default_icon.hpp"
#include "shell/web_engine_setup.hpp"

namespace velmora {

Status set_default_window_icon() {
    auto png = default_icon_png();
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* error = nullptr;
    bool ok = loader && gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader.get(), &error);
    // The pixbuf belongs to the loader; GTK takes a reference of its own.
    GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!icon) {
        std::string why = error ? error->message : "leeres Bild";
        if (error) g_error_free(error);
        return Err{"Standard-Fenstersymbol fehlt: " + why};
    }
    gtk_window_set_default_icon(icon);
    return ok_status();
}

WindowRegistry::WindowRegistry(const BridgeRoutes* routes, DialogProvider* dialogs, bool automation, Hooks hooks)
    : routes_(routes), dialogs_(dialogs), automation_(automation), hooks_(std::move(hooks)) {}

ViewRecord* WindowRegistry::create(const WindowConfig& config, bool automation_controlled) {
    auto rec = std::make_unique<ViewRecord>();
    rec->registry = this;
    rec->label = config.label;
    rec->on_closed = config.on_closed;
    rec->policy.dialogs = automation_ ? nullptr : dialogs_;
    if (auto it = permission_policies_.find(config.label); it != permission_policies_.end())
        rec->policy.permissions = it->second;

    // The view takes a reference of its own to the content manager.
    GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    GObject* object =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager.get(),
                              "is-controlled-by-automation", automation_controlled ? TRUE : FALSE, nullptr));
    rec->view = WEBKIT_WEB_VIEW(object);
    g_object_ref_sink(rec->view);
    attach_command_bridge(manager.get(), rec->view, config.label, routes_);

    // In automation mode every window's pages see WebKit's fake capture devices (dictation tests).
    apply_view_settings(rec->view, automation_);

    attach_view_policy(rec->view, &rec->policy);
    attach_dev_server_hint(rec->view);
    attach_context_menu_policy(rec->view);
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
    windows_[config.label] = std::move(rec);
    return raw;
}

void WindowRegistry::load_page(ViewRecord* rec, std::string_view path) {
    const std::string uri = app_page_uri(path);
    // The first page fixes the window's route for good (see the view policy).
    if (rec->policy.route.empty()) rec->policy.route = app_route(uri);
    webkit_web_view_load_uri(rec->view, uri.c_str());
}

ViewRecord* WindowRegistry::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void* WindowRegistry::focused_window() const {
    for (const auto& [label, rec] : windows_)
        if (gtk_window_is_active(GTK_WINDOW(rec->window))) return rec->window;
    auto* main = find("main");
    return main ? main->window : nullptr;
}

void WindowRegistry::terminate_web_processes() {
    for (const auto& [label, rec] : windows_) webkit_web_view_terminate_web_process(rec->view);
}

void WindowRegistry::for_each_ready(const std::function<void(ViewRecord&)>& fn) const {
    for (const auto& [label, rec] : windows_)
        if (rec->ready) fn(*rec);
}

void WindowRegistry::page_emitted(std::string_view label, std::string_view event) {
    auto* rec = find(label);
    if (!rec || !PageReadiness::is_ready_event(event)) return;
    // Only our own pages reach the event plugin, and this one has its listeners: events may go to it.
    rec->ready = true;
    rec->readiness.announce(event);
}

void WindowRegistry::set_permission_policy(std::string_view label, std::function<bool(PermissionKind)> policy) {
    permission_policies_[std::string(label)] = policy;
    if (auto* rec = find(label)) rec->policy.permissions = std::move(policy);
}

void WindowRegistry::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* rec = static_cast<ViewRecord*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        rec->ready = false;  // events meanwhile are dropped: the new page's listeners come later
        rec->readiness.page_started();
        rec->registry->page_left(*rec);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        rec->had_page = true;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        rec->ready = uri && is_app_uri(uri);
        if (rec->label == "main" && rec->registry->hooks_.main_page_loaded) rec->registry->hooks_.main_page_loaded();
    }
}

void WindowRegistry::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* rec = static_cast<ViewRecord*>(data);
    rec->ready = false;
    rec->readiness.page_started();
    rec->registry->page_left(*rec);
}

// The other pages learn that this one is gone (a turn it was writing needs another writer). Only
// a page that had been shown counts: the first load of a new window throws nothing away.
void WindowRegistry::page_left(ViewRecord& rec) {
    if (!rec.had_page) return;
    rec.had_page = false;
    if (hooks_.page_gone) hooks_.page_gone(rec.label);
}

void WindowRegistry::on_view_close(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(static_cast<ViewRecord*>(data)->window);
}

void WindowRegistry::on_window_destroy(GtkWidget*, gpointer data) {
    auto* rec = static_cast<ViewRecord*>(data);
    WindowRegistry* self = rec->registry;
    // The view may outlive its window for a moment (WebKit or WebDriver hold references):
    // its signals must no longer reach the record.
    g_signal_handlers_disconnect_by_data(rec->view, rec);
    g_signal_handlers_disconnect_by_data(rec->view, &rec->policy);
    WebKitWebView* view = rec->view;
    const std::string label = rec->label;
    auto waiters = rec->readiness.take_waiters();
    auto on_closed = std::move(rec->on_closed);
    const bool had_page = rec->had_page;
    self->windows_.erase(label);  // frees rec
    // The record's own reference (taken by the sink in create), dropped by hand because it has to
    // outlive the record: every record field the view's handlers could reach is gone first.
    g_object_unref(view);
    // Those waiting for its page learn that the window has gone; then its own close handler runs.
    for (auto& fn : waiters) fn(false);
    if (had_page && self->hooks_.page_gone) self->hooks_.page_gone(label);
    if (on_closed) on_closed();
    // Closing the last window ends the program.
    if (self->windows_.empty() && self->hooks_.last_window_closed) self->hooks_.last_window_closed();
}

}  // namespace velmora
