// The tray icon seam: what the program asks of a tray (an icon with a three-item menu) and of the
// main window, the handlers of the tray's menu and icon events, and the tray step of start-up.
// The shell implements the backends on GTK; tests use recording fakes.
#pragma once

#include "core/result.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velmora {

// The operations tray and hotkey handlers use on the window `main`. Each returns false when the
// window does not exist (or the operation failed); callers ignore the result.
class MainWindowControl {
public:
    virtual ~MainWindowControl() = default;
    virtual bool main_window_exists() = 0;
    virtual bool show_main_window() = 0;
    virtual bool hide_main_window() = 0;
    virtual bool unminimize_main_window() = 0;
    virtual bool focus_main_window() = 0;
    // Ends the program through the event loop (the exit handling runs); if that cannot be
    // delivered, ends the process at once with `code`.
    virtual void request_exit(int code) = 0;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
};

enum class MouseButton { Left, Middle, Right, Other };
enum class MouseButtonState { Down, Up };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;      // clicks only
    MouseButtonState state = MouseButtonState::Up;  // clicks only
};

struct TraySettings {
    std::string id;       // application identifier
    std::string title;    // "Velmora"
    std::string tooltip;  // "Velmora"
    std::string icon_png; // the default window icon as PNG bytes
    std::vector<TrayMenuItem> menu;
};

class TrayBackend {
public:
    using MenuHandler = std::function<void(const std::string& item_id)>;
    using IconHandler = std::function<void(const TrayIconEvent&)>;
    virtual ~TrayBackend() = default;
    // Builds the icon with its menu; the tray lives until the process ends. Handlers run on the main
    // thread. An error names what could not be made (menu item, menu, icon image, tray icon).
    virtual Status create(const TraySettings& settings, MenuHandler on_menu, IconHandler on_icon) = 0;
};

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
