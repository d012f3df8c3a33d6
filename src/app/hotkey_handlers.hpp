// The global hotkey seam: registering a desktop-wide shortcut, and the handler that brings the main
// window forward. The shell implements the backend on X11; tests use a recording fake.
#pragma once

#include "app/tray_backend.hpp"
#include "core/events.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>

namespace velmora {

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

inline constexpr const char* kMainHotkey = "Super+C";

// Pressed: show, unminimize and focus the main window, then emit `focus-chat-input` (null payload).
// Released, or no main window: nothing.
void on_global_hotkey(MainWindowControl& window, EventSink* events, const std::string& shortcut, ShortcutState state);

// The hotkey step of start-up: registers Super+C, ignores the outcome and prints the hotkey line.
void setup_hotkey(HotkeyBackend& hotkeys, MainWindowControl& window, EventSink* events);

}  // namespace velmora
