// Command adapters of the clipboard watcher.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_clipboard_watch_start(Call& call);
Reply cmd_clipboard_watch_stop(Call& call);
Reply cmd_clipboard_watch_status(Call& call);

}  // namespace velmora
