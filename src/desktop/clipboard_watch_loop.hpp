// The clipboard watch loop: start, stop and status of the watcher, and the loop itself, which reads
// the clipboard with `xclip` every interval on a thread of its own and announces new texts of a
// known kind as `clipboard-changed`.
#pragma once

#include "core/events.hpp"
#include "desktop/clipboard_watcher_state.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace velmora::desktop {

inline constexpr std::size_t kMaxClipboardBytes = 10000;

struct ClipboardWatchOptions {
    std::chrono::milliseconds interval{2000};       // wait before every reading
    std::chrono::milliseconds xclip_timeout{5000};  // a reading that takes longer is skipped
    // Where the watcher's progress lines go; standard output unless a test collects them.
    std::function<void(const std::string&)> print_line;
};

// Sets `running` and starts one loop on its own detached thread, printing "📋 Clipboard-Watch
// gestartet"; does nothing when the watcher already runs. `events` must outlive the loop.
void start_clipboard_watch(const std::shared_ptr<ClipboardWatcher>& watcher, EventSink* events,
                           ClipboardWatchOptions options = {});

// Clears `running` (the loop ends after its current wait) and prints "📋 Clipboard-Watch gestoppt".
void stop_clipboard_watch(ClipboardWatcher& watcher, const ClipboardWatchOptions& options = {});

// The value of `running`.
bool clipboard_watch_running(ClipboardWatcher& watcher);

// The clipboard text as the loop takes it: xclip's output decoded (lossy) and trimmed of Unicode
// white space; empty when the reading failed, timed out, was empty or exceeded the byte limit.
std::string read_clipboard_text(std::chrono::milliseconds xclip_timeout);

}  // namespace velmora::desktop
