// WindowRegistry: the open windows by label, each a GTK window holding one web view of the shared
// web context with the command bridge and the view policy attached. Private to src/shell: GTK and
// WebKit types never leave this folder.
#pragma once

#include "core/platform.hpp"
#include "core/result.hpp"
#include "shell/page_readiness.hpp"
#include "shell/shell_control.hpp"
#include "shell/webkit_parts.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

class WindowRegistry;

// One open window: its GTK window, its web view (we hold a reference) and what its signals use.
struct ViewRecord {
    WindowRegistry* registry = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // A page of our origin has finished loading (or said it is ready); events go only to such pages.
    bool ready = false;
    // The view has shown a page: a new load from here on throws that page away (a reload).
    bool had_page = false;
    ViewPolicy policy;
    PageReadiness readiness;          // the current page's ready announcements and who waits for them
    std::function<void()> on_closed;  // from the window's config
};

// Sets the default icon of every window from the embedded image; an error when it cannot be read.
Status set_default_window_icon();

class WindowRegistry {
public:
    struct Hooks {
        std::function<void()> main_page_loaded;  // every finished (or failed) load of window `main`
        std::function<void()> last_window_closed;
        // The page of window `label` went away: reloaded, its web process ended, or its window closed.
        std::function<void(const std::string& label)> page_gone;
    };

    // `routes` must outlive the registry; `dialogs` answers script dialogs (nullptr: WebKit's own).
    WindowRegistry(const BridgeRoutes* routes, DialogProvider* dialogs, bool automation, Hooks hooks);
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // The context every new view joins; set once before the first window.
    void set_web_context(WebKitWebContext* context) { context_ = context; }

    // A new window for `config` (no page loaded yet), shown at once.
    ViewRecord* create(const WindowConfig& config, bool automation_controlled);
    // Loads our page at `path` into the window's view.
    void load_page(ViewRecord* rec, std::string_view path);

    ViewRecord* find(std::string_view label) const;
    // The active window, else window `main`, else nullptr (a GtkWindow*).
    void* focused_window() const;
    // The page of window `label` emitted `event` (through the event plugin): a ready event is
    // recorded for its current page, and the page then counts as ready for events.
    void page_emitted(std::string_view label, std::string_view event);

    // Ends the web process of every view (a page shown again later gets a new one).
    void terminate_web_processes();

    // Calls `fn` for each window whose page is one of ours and has finished loading.
    void for_each_ready(const std::function<void(ViewRecord&)>& fn) const;

    // The permission policy of window `label`, also of windows opened later with that label.
    void set_permission_policy(std::string_view label, std::function<bool(PermissionKind)> policy);

private:
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
    static void on_view_close(WebKitWebView*, gpointer data);
    static void on_window_destroy(GtkWidget*, gpointer data);
    void page_left(ViewRecord& rec);

    const BridgeRoutes* routes_;
    DialogProvider* dialogs_;
    bool automation_;
    Hooks hooks_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<ViewRecord>, std::less<>> windows_;
    std::map<std::string, std::function<bool(PermissionKind)>, std::less<>> permission_policies_;
};

}  // namespace velmora
