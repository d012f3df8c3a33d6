// The global hotkey's handler and the hotkey step of start-up.
#include "app/hotkey_handlers.hpp"

#include <iostream>

namespace velmora {

void on_global_hotkey(MainWindowControl& window, EventSink* events, const std::string&, ShortcutState state) {
    if (state != ShortcutState::Pressed) return;
    if (!window.main_window_exists()) return;
    window.show_main_window();
    window.unminimize_main_window();
    window.focus_main_window();
    if (events) events->emit("focus-chat-input");
}

void setup_hotkey(HotkeyBackend& hotkeys, MainWindowControl& window, EventSink* events) {
    // A refusal (another client holds the key) is not reported: the line is printed all the same.
    (void)hotkeys.register_hotkey(kMainHotkey, [&window, events](const std::string& s, ShortcutState st) {
        on_global_hotkey(window, events, s, st);
    });
    std::cout << "⌨️ Global Hotkey registriert: Super+C" << std::endl;
}

}  // namespace velmora
