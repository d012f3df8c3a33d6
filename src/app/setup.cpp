// The setup hooks: the program's start-up routine, run on the main thread when the event loop is
// ready and window `main` exists. Its steps and their order are fixed: up to the stored permission
// rules before any command call is delivered; from the tray on once the first page has loaded,
// which it does not wait for. The data directory and the database come first of all, before the
// main window exists. Only the data directory, the database, the default icon and the tray stop
// the start (exit status 1, nothing later runs, no exit handling); every other step warns at most.
#include "app/setup.hpp"

#include "app/hotkey_handlers.hpp"
#include "app/lock_file.hpp"
#include "app/tray_handlers.hpp"
#include "bridge/daemon_process.hpp"
#include "core/worker_pool.hpp"
#include "db/database.hpp"
#include "guard/permissions.hpp"
#include "shell/app_paths.hpp"
#include "shell/default_icon.hpp"
#include "shell/hotkey_x11.hpp"
#include "shell/tray_status_notifier.hpp"
#include "shell/tray_window_control.hpp"
#include "shell/web_permissions.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace velmora {
namespace {

// The tray, the hotkey and the window control their handlers act on: registered as a managed
// value, so they live as long as the program.
struct DesktopIntegration {
    std::unique_ptr<MainWindowControl> window;
    std::unique_ptr<TrayBackend> tray;
    std::unique_ptr<HotkeyBackend> hotkeys;
};

// A database that cannot be used ends the start: the user learns which file and why, in German,
// before the program ends. The file itself is left exactly as it is (no repair, no new file).
void report_unusable_database(AppContext& app, const std::string& error) {
    const std::string file = app_database_file(app.data_dir).string();
    const std::string text = "Die Datenbank " + file + " kann nicht verwendet werden.\n\n" +
                             database_open_cause(error) + "\n(" + error +
                             ")\n\nVelmora wird beendet. Die Datei bleibt unverändert.";
    std::cerr << text << std::endl;
    if (app.dialogs) app.dialogs->message("Velmora – Datenbank nicht nutzbar", text);
}

}  // namespace

void memory_init_task() { std::cout << "🧠 Initialisiere Gedächtnis-System..." << std::endl; }

int open_database_first(AppContext& app) {
    std::cout << "🤖 Velmora gestartet" << std::endl;

    // Data directory. Creating it may fail (a file in its place): the database open reports that.
    auto dir = app_data_dir();
    if (!dir) {
        std::cerr << "Konnte App-Datenverzeichnis nicht ermitteln: " << dir.error() << std::endl;
        return 1;
    }
    app.data_dir = *dir;

    // Database: creates the directory, prints its line, opens velmora.db, registers `Database`.
    if (auto opened = setup_database(app); !opened) {
        report_unusable_database(app, opened.error());
        return 1;
    }
    return 0;
}

int setup_app(AppContext& app, ShellControl& shell) {
    // Stored permission rules: all or nothing; a failure loads nothing and prints nothing.
    auto db = app.services.find<Database>();
    auto guard = app.services.find<GuardRails>();
    if (db && guard) (void)load_permanent_permissions(*db, *guard);

    if (app.pool) app.pool->post(&memory_init_task);
    return 0;
}

int finish_setup(AppContext& app, ShellControl& shell) {
    // Tray icon with its menu.
    auto desktop = std::make_shared<DesktopIntegration>();
    desktop->window = make_main_window_control(shell);
    desktop->tray = make_status_notifier_tray();
    auto icon = default_icon_png();
    Status tray = setup_tray(*desktop->tray, *desktop->window, kAppId,
                             std::string(reinterpret_cast<const char*>(icon.data()), icon.size()));
    if (!tray) {
        if (tray.error() == kNoAppIconText) std::cerr << kNoAppIconText << std::endl;
        else std::cerr << "Fehler beim Einrichten der App: " << tray.error() << std::endl;
        return 1;
    }
    app.services.put<DesktopIntegration>(desktop);

    // Single-instance lock file; from here on every normal end removes it and says goodbye.
    acquire_lock_file();
    shell.on_exit(&on_final_exit);

    desktop->hotkeys = make_x11_hotkeys();
    setup_hotkey(*desktop->hotkeys, *desktop->window, app.events);

    // The detached chat gets the same rule when chat_window_open creates its window.
    connect_permission_handler(shell);

    // Bridge daemon in the background: a failure is only printed, the first message tries again.
    if (app.pool && app.services.find<bridge::ClaudeState>()) {
        app.pool->post([&app] {
            try {
                bridge::bridge_warm_start(app);
            } catch (const std::exception& e) {
                std::cout << "⚠️ Bridge-Start beim App-Start fehlgeschlagen: " << e.what()
                          << " (wird bei erster Nachricht erneut versucht)" << std::endl;
            }
        });
    }
    return 0;
}

}  // namespace velmora
