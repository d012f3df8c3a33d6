// Application assembly: the managed services in their fixed order, the dispatcher over the command
// table, the shell with its setup hook, then the GUI event loop.
#include "app/run.hpp"

#include "app/command_table.hpp"
#include "app/program_restart.hpp"
#include "app/setup.hpp"
#include "app/version_commands.hpp"
#include "bridge/claude_state.hpp"
#include "core/app_context.hpp"
#include "core/automation.hpp"
#include "core/dispatcher.hpp"
#include "core/line_streams.hpp"
#include "core/worker_pool.hpp"
#include "desktop/clipboard_watcher_state.hpp"
#include "desktop/ide_connector_state.hpp"
#include "desktop/xvfb_state.hpp"
#include "guard/hooks.hpp"
#include "guard/permissions.hpp"
#include "knowledge/knowledge_store.hpp"
#include "shell/app_shell.hpp"
#include "update/bundle_update.hpp"
#include "update/http_loop.hpp"
#include "update/restart_failure.hpp"
#include "update/running_build.hpp"
#include "update/update_download.hpp"
#include "update/update_install.hpp"
#include "update/update_leftovers.hpp"
#include "update/verified_downloads.hpp"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

namespace velmora {

KnowledgePool knowledge_pool_from_env(const EnvLookup& env) { return {knowledge::knowledge_settings_from_env(env)}; }

void print_knowledge_pool_line(const KnowledgePool& pool, std::ostream& out) {
    out << "🗄️ MySQL Pool erstellt (" << pool.settings.host << ":" << pool.settings.port << ")" << std::endl;
}

namespace {

// Everything that lives for the whole run. Never destroyed: the process ends right after the
// loop, while worker tasks (a bridge start, an IDE call) may still be running.
struct Application {
    AppContext app;
    WorkerPool pool{8, 64};
    Dispatcher dispatcher{command_table(), pool, app};
    std::unique_ptr<AppShell> shell;
};

}  // namespace

int run(std::optional<std::string> restart_failure) {
    // Ignored because a peer may go at any moment: the bridge daemon, an editor or a child program
    // closing its end would otherwise end the whole program with the signal. Ignored, the write fails
    // with EPIPE and its caller reports it. Children get the default back when they start.
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    install_line_atomic_streams();

    auto* a = new Application();
    AppContext& app = a->app;
    app.automation = automation_mode();
    app.pool = &a->pool;

    ShellOptions options;
    options.automation = app.automation;
    if (auto dir = app_data_dir()) options.data_dir = *dir;
    if (auto dir = app_cache_dir()) {
        options.cache_dir = *dir;
        app.cache_dir = *dir;
    }
    a->shell = std::make_unique<AppShell>(app, a->dispatcher, options);
    AppShell& shell = *a->shell;
    app.events = &shell.events();
    app.launcher = &shell.launcher();
    app.dialogs = &shell.dialogs();
    app.services.put<ShellControl>(std::shared_ptr<ShellControl>(&shell, [](ShellControl*) {}));
    app.services.put<UiWindowControl>(std::shared_ptr<UiWindowControl>(&shell.ui_windows(), [](UiWindowControl*) {}));

    // The managed services the handlers find by type: the bridge state, guard rails, hooks, the
    // clipboard watch and the editor connection, each empty until its subsystem starts.
    app.services.put(std::make_shared<bridge::ClaudeState>());
    app.services.put(std::make_shared<GuardRails>());
    app.services.put(std::make_shared<HookManager>());
    app.services.put(std::make_shared<ClipboardWatcher>());
    app.services.put(std::make_shared<IdeConnector>());
    // XvfbState: the virtual X server this program started (none yet).
    app.services.put(std::make_shared<XvfbState>());
    // VerifiedDownloads: the builds download_update verified in this run (none yet).
    app.services.put(std::make_shared<VerifiedDownloads>());
    // HttpLoop and UpdateDownloads: the self-updater's request thread and its running downloads.
    {
        auto http_loop = std::make_shared<HttpLoop>();
        app.services.put(http_loop);
        app.services.put(std::make_shared<UpdateDownloads>(http_loop));
        app.services.put(std::make_shared<BundleUpdater>(http_loop));
    }
    // What update runs that were killed left behind, removed in the background (failures logged).
    std::thread([places = update_leftover_places(app.cache_dir, process_env_value)] {
        remove_update_leftovers(places, std::cerr);
    }).detach();
    // UpdateInstaller and RestartHost: one install at a time, and the restart into the new build.
    app.services.put(std::make_shared<UpdateInstaller>());
    app.services.put<RestartHost>(std::make_shared<ShellRestartHost>(shell));
    // RestartFailureNotice: why the restart into a new build failed, when this run is the old build
    // started again in its place; the page shows it once.
    app.services.put(std::make_shared<RestartFailureNotice>(std::move(restart_failure)));
    // RunningBuild: the stamp the self-updater compares the registry's newest build with.
    app.services.put(std::make_shared<RunningBuild>(RunningBuild{BUILD_VERSION}));
    // KnowledgePool: built from the environment without connecting.
    {
        auto pool = std::make_shared<KnowledgePool>(knowledge_pool_from_env(process_env_value));
        print_knowledge_pool_line(*pool, std::cout);
        app.services.put<KnowledgePool>(std::move(pool));
    }

    shell.set_setup_hook([&app](ShellControl& control) { return setup_app(app, control); });
    shell.set_after_first_load_hook([&app](ShellControl& control) { return finish_setup(app, control); });
    if (auto built = shell.build(); !built) {
        std::cerr << "Fehler beim Erstellen der App: " << built.error() << std::endl;
        return 1;
    }
    // The database before anything else: when it is unusable its dialog is all there is.
    if (int rc = open_database_first(app); rc != 0) return rc;
    return shell.run();
}

}  // namespace velmora
