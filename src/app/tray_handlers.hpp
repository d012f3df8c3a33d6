// The tray icon's menu, the handlers of its menu and icon events, and the tray step of start-up,
// on the tray and main-window seams of core/platform.hpp.
#pragma once

#include "core/platform.hpp"
#include "core/result.hpp"

#include <string>
#include <vector>

namespace velmora {

// show, hide, quit with their German texts, in menu order.
std::vector<TrayMenuItem> tray_menu_items();

void on_tray_menu_event(MainWindowControl& window, const std::string& item_id);
// Only a released left click shows and focuses the main window.
void on_tray_icon_event(MainWindowControl& window, const TrayIconEvent& event);

// The tray step of start-up: builds the tray from `icon_png` with the menu and handlers above.
// An empty icon is the missing default window icon. On success prints "🔲 Tray-Icon eingerichtet".
Status setup_tray(TrayBackend& tray, MainWindowControl& window, const std::string& app_id, std::string icon_png);

inline constexpr const char* kNoAppIconText = "Kein App-Icon konfiguriert";

}  // namespace velmora
