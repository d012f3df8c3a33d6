// Opening URLs with the desktop's default program (GIO), under the open rule.
#include "shell/uri_launcher.hpp"

#include <gio/gio.h>

#include <mutex>

namespace velmora {

std::string refused_target_text(const std::string& target) { return "Öffnen nicht erlaubt: " + target; }

Status DesktopUriLauncher::open(const std::string& target) {
    if (!is_openable_target(target)) return Err{refused_target_text(target)};
    GError* error = nullptr;
    // GLib spawns the handler with every descriptor above stderr closed.
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "unbekannter Fehler";
        if (error) g_error_free(error);
        return Err{"Öffnen fehlgeschlagen: " + text};
    }
    return ok_status();
}

Status RecordingUriLauncher::open(const std::string& target) {
    if (!is_openable_target(target)) return Err{refused_target_text(target)};
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    out_ << "🧪 open " << target << std::endl;
    return ok_status();
}

}  // namespace velmora
