// The clipboard watch loop and the start/stop/status operations around the ClipboardWatcher state.
// The loop holds the watcher's lock only to read or write a field, never across the wait or while
// `xclip` runs.
#include "desktop/clipboard_watch_loop.hpp"

#include "core/process_runner.hpp"
#include "core/unicode.hpp"
#include "desktop/clipboard_classify.hpp"
#include "desktop/command_output.hpp"

#include <exception>
#include <iostream>
#include <thread>
#include <utility>

namespace velmora::desktop {

namespace {

void print(const ClipboardWatchOptions& options, const std::string& line) {
    if (options.print_line) options.print_line(line);
    else std::cout << line << std::endl;
}

// True while this loop's start is the current one and the watcher is still wanted.
bool still_wanted(ClipboardWatcher& watcher, std::uint64_t generation) {
    auto state = watcher.lock();
    return state && (*state)->running && (*state)->generation == generation;
}

// Stores `text` as the last accepted content; false when it equals the stored one (or the state
// is unusable), so nothing is announced.
bool accept_new_text(ClipboardWatcher& watcher, const std::string& text) {
    auto state = watcher.lock();
    if (!state || (*state)->last_content == text) return false;
    (*state)->last_content = text;
    return true;
}

void poll_until_unwanted(ClipboardWatcher& watcher, EventSink* events, const ClipboardWatchOptions& options,
                         std::uint64_t generation) {
    for (;;) {
        std::this_thread::sleep_for(options.interval);
        if (!still_wanted(watcher, generation)) return;
        std::string text = read_clipboard_text(options.xclip_timeout);
        if (text.empty() || !accept_new_text(watcher, text)) continue;
        auto type = classify_clipboard_text(text);
        if (!type) continue;
        if (events) events->emit("clipboard-changed", clipboard_changed_payload(text, *type));
    }
}

void watch_loop(std::shared_ptr<ClipboardWatcher> watcher, EventSink* events, const ClipboardWatchOptions& options,
                std::uint64_t generation) {
    try {
        poll_until_unwanted(*watcher, events, options, generation);
    } catch (const std::exception& e) {
        std::cerr << "❌ Clipboard-Watch: " << e.what() << std::endl;
    }
    print(options, "📋 Clipboard-Watch beendet");
    if (auto state = watcher->lock()) --(*state)->live_loops;
}

}  // namespace

std::string read_clipboard_text(std::chrono::milliseconds xclip_timeout) {
    ProcessOptions run;
    run.stderr_to = OutputTo::discard;
    run.timeout = xclip_timeout;
    // Far more than any text the watcher announces; a clipboard beyond it is skipped like a long one.
    run.stdout_limit = kTextCaptureLimit;
    auto result = run_process({"xclip", "-selection", "clipboard", "-o"}, run);
    if (!result || result->timed_out || result->over_limit != CapturedStream::none || !result->status.success())
        return {};
    std::string text(unicode::trim(utf8_lossy(result->stdout_bytes)));
    if (text.size() > kMaxClipboardBytes) return {};
    return text;
}

void start_clipboard_watch(const std::shared_ptr<ClipboardWatcher>& watcher, EventSink* events,
                           ClipboardWatchOptions options) {
    std::uint64_t generation = 0;
    {
        auto state = watcher->lock();
        if (!state || (*state)->running) return;
        (*state)->running = true;
        generation = ++(*state)->generation;
        ++(*state)->live_loops;
    }
    print(options, "📋 Clipboard-Watch gestartet");
    try {
        std::thread(watch_loop, watcher, events, std::move(options), generation).detach();
    } catch (const std::exception& e) {
        std::cerr << "❌ Clipboard-Watch: " << e.what() << std::endl;
        if (auto state = watcher->lock()) {
            if ((*state)->generation == generation) (*state)->running = false;
            --(*state)->live_loops;
        }
    }
}

void stop_clipboard_watch(ClipboardWatcher& watcher, const ClipboardWatchOptions& options) {
    if (auto state = watcher.lock()) (*state)->running = false;
    print(options, "📋 Clipboard-Watch gestoppt");
}

bool clipboard_watch_running(ClipboardWatcher& watcher) {
    auto state = watcher.lock();
    return state && (*state)->running;
}

}  // namespace velmora::desktop
