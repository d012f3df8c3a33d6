// ClipboardWatcher state; the data lives in clipboard_watcher_state.hpp. This unit keeps the
// header compiled on its own.
#include "desktop/clipboard_watcher_state.hpp"
