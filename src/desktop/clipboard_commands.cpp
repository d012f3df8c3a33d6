// Clipboard watcher commands: the ClipboardWatcher service in, null or the running flag out. None
// of them fails.
#include "desktop/clipboard_commands.hpp"

#include "desktop/clipboard_watch_loop.hpp"

namespace velmora {

Reply cmd_clipboard_watch_start(Call& call) {
    desktop::start_clipboard_watch(call.service<ClipboardWatcher>("state"), call.app.events);
    return Reply::null();
}

Reply cmd_clipboard_watch_stop(Call& call) {
    desktop::stop_clipboard_watch(*call.service<ClipboardWatcher>("state"));
    return Reply::null();
}

Reply cmd_clipboard_watch_status(Call& call) {
    return Reply::value(Json(desktop::clipboard_watch_running(*call.service<ClipboardWatcher>("state"))));
}

}  // namespace velmora
