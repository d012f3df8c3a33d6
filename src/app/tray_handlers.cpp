// The tray icon's menu, its event handlers and the tray step of start-up.
#include "app/tray_handlers.hpp"

#include <iostream>

namespace velmora {

// The ids are what on_tray_menu_event compares against, so a change here needs the same change
// there. The texts are free to differ.
std::vector<TrayMenuItem> tray_menu_items() {
    return {{"show", "Fenster zeigen"}, {"hide", "Minimieren"}, {"quit", "Beenden"}};
}

// An id that matches no branch does nothing.
void on_tray_menu_event(MainWindowControl& window, const std::string& item_id) {
    if (item_id == "show") {
        if (!window.main_window_exists()) return;
        window.show_main_window();
        window.focus_main_window();
    } else if (item_id == "hide") {
        // Hidden, not minimised, whatever the item's text says.
        if (window.main_window_exists()) window.hide_main_window();
    } else if (item_id == "quit") {
        // Needs no window check, so quitting also works once the main window is gone.
        window.request_exit(0);
    }
}

void on_tray_icon_event(MainWindowControl& window, const TrayIconEvent& event) {
    if (event.kind != TrayIconEvent::Kind::Click || event.button != MouseButton::Left ||
        event.state != MouseButtonState::Up)
        return;
    if (!window.main_window_exists()) return;
    window.show_main_window();
    window.focus_main_window();
}

Status setup_tray(TrayBackend& tray, MainWindowControl& window, const std::string& app_id, std::string icon_png) {
    // Checked before the tray is created, so nothing has been built yet. finish_setup compares
    // this exact text to choose its message.
    if (icon_png.empty()) return Err{kNoAppIconText};
    TraySettings settings{app_id, "Velmora", "Velmora", std::move(icon_png), tray_menu_items()};
    // Both handlers keep a reference to window, so it must outlive the tray. DesktopIntegration
    // ensures this by declaring window first, which destroys it last.
    Status built = tray.create(
        settings, [&window](const std::string& id) { on_tray_menu_event(window, id); },
        [&window](const TrayIconEvent& e) { on_tray_icon_event(window, e); });
    if (!built) return built;
    std::cout << "🔲 Tray-Icon eingerichtet" << std::endl;
    return ok_status();
}

}  // namespace velmora
