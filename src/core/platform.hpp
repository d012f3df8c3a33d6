// Small interfaces for what needs a desktop: opening URLs with the default program, native dialogs,
// the main window as tray and hotkey see it, the UI's further windows, the tray icon and the global
// hotkey. The GTK and X11 implementations live in src/shell; start-up code in src/app and the window
// commands in src/windows use them; tests use recording fakes.
#pragma once

#include "core/result.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// True when `target` may be opened with the desktop's default program: it begins with "mailto:",
// "tel:", "http://" or "https://", then at least one word character, then at least one more character.
bool is_openable_target(std::string_view target);

class UriLauncher {
public:
    virtual ~UriLauncher() = default;
    // Opens `target` with the default program; refuses anything is_openable_target() rejects.
    virtual Status open(const std::string& target) = 0;
};

struct DirectoryPickerOptions {
    std::string title;
    std::optional<std::string> start_directory;
};

// Native dialogs; every method runs on the main thread and returns once the user answered.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    virtual void message(const std::string& title, const std::string& text) = 0;
    virtual bool confirm(const std::string& title, const std::string& text) = 0;
    // The chosen directory, or nullopt when cancelled.
    virtual std::optional<std::string> pick_directory(const DirectoryPickerOptions& options) = 0;
};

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

// A window of the UI besides `main` (the detached chat, the presentation), as a window command
// asks for it. Sizes are logical pixels; a minimum of 0 means none.
struct UiWindowSetup {
    std::string label;
    std::string path;  // route of the UI ("/chat-window")
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool microphone = false;  // its pages may use the microphone (audio only); else every request is refused
};

// The UI's further windows on the running shell. Every method may be called from any thread; the
// window work runs on the GUI thread in call order, and the callbacks run there.
class UiWindowControl {
public:
    enum class IfOpen { Present, Leave };
    virtual ~UiWindowControl() = default;

    // Finds window setup.label and presents it (or leaves it as it is), else creates it: one step,
    // so two quick calls never make two windows with one label. `on_closed` belongs to a window
    // this call creates: it runs once when that window is destroyed, by the user or by close().
    // `done` gets whether a window was created, or the failure text.
    virtual void open(UiWindowSetup setup, IfOpen if_open, std::function<void()> on_closed,
                      std::function<void(Result<bool>)> done) = 0;
    // Closes window `label`; `done` gets whether there was one, or the failure text.
    virtual void close(std::string label, std::function<void(Result<bool>)> done) = 0;
    // Runs `fn` once the current page of window `label` has emitted `ready_event` (an event name
    // ending in "-ready"; remembered per page, forgotten at every page load) or `limit` has passed,
    // whichever comes first. `fn` gets whether the window still exists then (false at once when
    // there is no such window).
    virtual void when_page_ready(std::string label, std::string ready_event, std::chrono::milliseconds limit,
                                 std::function<void(bool)> fn) = 0;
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
    MouseButton button = MouseButton::Left;         // clicks only
    MouseButtonState state = MouseButtonState::Up;  // clicks only
};

struct TraySettings {
    std::string id;        // application identifier
    std::string title;     // "Velmora"
    std::string tooltip;   // "Velmora"
    std::string icon_png;  // the default window icon as PNG bytes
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

enum class ShortcutState { Pressed, Released };

class HotkeyBackend {
public:
    using Handler = std::function<void(const std::string& shortcut, ShortcutState state)>;
    virtual ~HotkeyBackend() = default;
    // Registers `shortcut` ("Super+C") desktop-wide; the handler runs on the main thread, once per
    // physical press and once per release (key auto-repeat is not delivered). An error when the
    // shortcut cannot be parsed or another client holds it.
    virtual Status register_hotkey(const std::string& shortcut, Handler handler) = 0;
};

}  // namespace velmora
