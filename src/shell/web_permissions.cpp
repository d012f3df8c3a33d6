// The audio-only permission rule and its hook-up on the windows that take voice input.
#include "shell/web_permissions.hpp"

#include <iostream>

namespace velmora {

bool audio_only_permission(PermissionKind kind) {
    if (kind != PermissionKind::Audio) return false;
    std::cout << "🎤 WebKit Permission-Request → erlaubt" << std::endl;
    return true;
}

bool connect_permission_handler(ShellControl& shell) {
    if (!shell.has_window("main")) return false;
    shell.set_permission_policy("main", &audio_only_permission);
    std::cout << "🎤 WebKit Permission-Handler registriert" << std::endl;
    return true;
}

void attach_audio_permission_handler(ShellControl& shell, std::string_view label) {
    shell.set_permission_policy(label, &audio_only_permission);
}

}  // namespace velmora
