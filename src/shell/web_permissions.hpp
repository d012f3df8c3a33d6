// Web-view permissions of the UI windows: the microphone for voice input is granted, every other
// request (camera, screen, location, notifications, ...) is denied.
#pragma once

#include "shell/shell_control.hpp"

#include <string_view>

namespace velmora {

// The audio-only rule: true only for the microphone; each grant prints its line.
bool audio_only_permission(PermissionKind kind);

// Puts the audio-only rule on window `main` and prints the registration line; false (silently)
// when the window does not exist.
bool connect_permission_handler(ShellControl& shell);

// The same rule for another window that offers dictation (the detached chat), without a line.
void attach_audio_permission_handler(ShellControl& shell, std::string_view label);

}  // namespace velmora
