// The setup hook: runs once on the main thread after window `main` exists and before any command
// call is delivered (in automation mode right after WebDriver's window was created).
//
// Steps so far: the application data directory (found and created; app.data_dir), the database
// (velmora.db there, registered as the `Database` service). Start-up steps added later go into
// setup_app in their order; the shell offers them, through `shell`:
//   - shell.set_permission_policy("main", fn)   answer the main view's permission requests
//   - shell.present_window / show_window / hide_window / native_window("main")   tray and hotkey
//   - shell.on_exit(fn)                          run code after the loop ended (lock file, exit line)
//   - shell.quit(code), shell.run_on_main(fn)
#pragma once

#include "core/app_context.hpp"
#include "shell/shell_control.hpp"

namespace velmora {

// 0 to go on; otherwise the exit status the program ends with (the cause is already printed).
int setup_app(AppContext& app, ShellControl& shell);

}  // namespace velmora
