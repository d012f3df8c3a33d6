// The start-up steps that run inside the event loop, on the main thread, once window `main` exists.
#include "app/setup.hpp"

#include "db/database.hpp"
#include "shell/app_paths.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace velmora {

int setup_app(AppContext& app, ShellControl& shell) {
    // The application data directory, created when missing.
    auto dir = app_data_dir();
    if (!dir) {
        std::cerr << "Konnte App-Datenverzeichnis nicht ermitteln: " << dir.error() << std::endl;
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) {
        std::cerr << "Konnte App-Datenverzeichnis nicht ermitteln: " << ec.message() << " (os error " << ec.value()
                  << ")" << std::endl;
        return 1;
    }
    app.data_dir = *dir;

    // The database: velmora.db in the data directory, registered as `Database`.
    if (!setup_database(app)) return 1;

    (void)shell;
    return 0;
}

}  // namespace velmora
