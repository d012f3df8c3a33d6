// Shell-internal pieces on WebKitGTK, each a small free function set used by AppShell. Included
// only by .cpp files of src/shell: WebKit types never leave this folder.
#pragma once

#include "core/dispatcher.hpp"
#include "core/platform.hpp"
#include "shell/plugin_router.hpp"
#include "shell/shell_control.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// --- ui_scheme.cpp: velmora://app/<path> served from the embedded UI (decoded bytes, MIME, 404).
void register_ui_scheme(WebKitWebContext* context);

// --- web_context.cpp: the program's one web context (stored website data, see new_web_context)
// with the UI scheme registered and downloads handled (attach_download_handling).
WebKitWebContext* make_app_web_context(const std::optional<std::filesystem::path>& data_dir,
                                       const std::optional<std::filesystem::path>& cache_dir);

// --- web_downloads.cpp: downloads our pages hand out (blob: of our origin, data:) saved under a
// fresh name in the user's download folder; every other download is cancelled.
void attach_download_handling(WebKitWebContext* context);

// --- command_bridge.cpp: page calls through window.webkit.messageHandlers.velmora.
struct BridgeRoutes {
    Dispatcher* dispatcher = nullptr;
    PluginRouter* plugins = nullptr;
};
// Installs the page script and the message handler on a view's own content manager; calls carry
// the window `label` and are accepted only while the view shows a page of our origin. `routes`
// must outlive the manager.
void attach_command_bridge(WebKitUserContentManager* manager, WebKitWebView* view, std::string label,
                           const BridgeRoutes* routes);

// --- context_menu.cpp: the page's context menu keeps the items that edit or copy text (German
// labels) and drops navigation, opening, downloading and inspecting.
// The German label of a stock action the menu keeps; nullptr for one it drops.
const char* context_menu_label(WebKitContextMenuAction action);
// Rebuilds `menu` from the items it keeps (spelling suggestions as they are, separators only
// between kept groups); false when nothing is left.
bool keep_editing_items(WebKitContextMenu* menu);
void attach_context_menu_policy(WebKitWebView* view);

// --- web_view_policy.cpp: navigation, new windows, permissions and script dialogs of one view.
struct ViewPolicy {
    std::function<bool(PermissionKind)> permissions;  // empty: deny every request
    DialogProvider* dialogs = nullptr;                // alert/confirm; nullptr: WebKit's own dialogs
    // The route the window was made for (app_route of its first page); set by its first load.
    // Empty until then.
    std::string route;
};
// Refuses navigation (top level or frame) outside our origin, to another route of our origin
// than the window's own, and every new-window request,
// answers permission requests and script dialogs from `policy` (which must outlive the view).
void attach_view_policy(WebKitWebView* view, ViewPolicy* policy);

// --- dev_server_hint.cpp: in the development build, a page of ours the dev server does not answer
// for shows how to start the server, and loads once the server answers; nothing in a normal build.
void attach_dev_server_hint(WebKitWebView* view);

}  // namespace velmora
