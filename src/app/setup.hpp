// The start-up routine: one step before the shell runs and two hooks of the shell, all on the main
// thread.
//
// open_database_first runs once after the shell is built and before any window, lock file,
// hotkey or child program exists: start line; application data directory (app.data_dir);
// database (velmora.db, registered as `Database`). An unusable database ends the program with
// its dialog and nothing else having started.
//
// setup_app runs once after window `main` exists and its first page load has started, before any
// command call is delivered (in automation mode right after WebDriver's window was created):
// stored permission rules into `GuardRails`; the memory start-up task.
//
// finish_setup runs once when that first page load has ended, so the page does not wait for it:
// tray icon; lock file and the exit handling; global hotkey Super+C; the main view's permission
// rule; the bridge warm start in the background.
#pragma once

#include "core/app_context.hpp"
#include "shell/shell_control.hpp"

namespace velmora {

// 0 to go on; otherwise the exit status the program ends with (the cause is already printed).
int open_database_first(AppContext& app);
int setup_app(AppContext& app, ShellControl& shell);
int finish_setup(AppContext& app, ShellControl& shell);

// Start-up task on the worker pool: prints the memory system's line, nothing else.
void memory_init_task();

}  // namespace velmora
