// The UI's further windows (detached chat, presentation) on the running shell: the
// UiWindowControl that window commands use. Private to src/shell.
#pragma once

#include "core/platform.hpp"
#include "shell/shell_control.hpp"
#include "shell/window_registry_impl.hpp"

#include <memory>

namespace velmora {

// `shell` and `windows` must outlive the result. Work is posted to the main thread.
std::unique_ptr<UiWindowControl> make_ui_window_control(ShellControl& shell, WindowRegistry& windows);

}  // namespace velmora
