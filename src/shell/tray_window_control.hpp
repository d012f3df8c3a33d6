// The main-window operations of the tray and hotkey handlers, on the running shell.
#pragma once

#include "core/platform.hpp"
#include "shell/shell_control.hpp"

#include <memory>

namespace velmora {

// Acts on window `main` of `shell`, which must outlive the result. Main thread only.
std::unique_ptr<MainWindowControl> make_main_window_control(ShellControl& shell);

}  // namespace velmora
