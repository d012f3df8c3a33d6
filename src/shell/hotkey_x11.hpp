// The global hotkey on X11: a passive key grab on the root window, delivered through GDK.
#pragma once

#include "core/platform.hpp"

#include <memory>

namespace velmora {

// Registration fails (without ever ending the program) when the display is not X11, the shortcut
// cannot be parsed, or another client already holds the key (BadAccess).
std::unique_ptr<HotkeyBackend> make_x11_hotkeys();

}  // namespace velmora
