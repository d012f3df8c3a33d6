// The global hotkey's handler that brings the main window forward, and the hotkey step of
// start-up, on the hotkey and main-window seams of core/platform.hpp.
#pragma once

#include "core/events.hpp"
#include "core/platform.hpp"

#include <string>

namespace velmora {

inline constexpr const char* kMainHotkey = "Super+C";

// Pressed: show, unminimize and focus the main window, then emit `focus-chat-input` (null payload).
// Released, or no main window: nothing.
void on_global_hotkey(MainWindowControl& window, EventSink* events, const std::string& shortcut, ShortcutState state);

// The hotkey step of start-up: registers Super+C, ignores the outcome and prints the hotkey line.
void setup_hotkey(HotkeyBackend& hotkeys, MainWindowControl& window, EventSink* events);

}  // namespace velmora
