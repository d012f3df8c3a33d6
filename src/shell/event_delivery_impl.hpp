// EventDelivery: hands the drained events to the pages of the open windows, a burst at a time,
// each page's calls one after the other. Private to src/shell.
#pragma once

#include "shell/event_outbox.hpp"
#include "shell/event_queue.hpp"
#include "shell/window_registry_impl.hpp"

#include <map>
#include <string>
#include <vector>

namespace velmora {

// A drained burst reaches each page as one call holding a JSON array of [name, payload] pairs (one
// script call per event would keep a streaming page from ever drawing a frame), and a page gets its
// next call only when the previous one has run: what arrives meanwhile waits in the page's outbox
// and goes in one call. Names are checked event names and payloads are JSON texts, so the array is
// valid JSON. Main thread only; lives as long as the windows.
class EventDelivery {
public:
    explicit EventDelivery(const WindowRegistry& windows) : windows_(windows) {}

    // Adds one event to the current burst.
    void deliver(const QueuedEvent& e);
    // Hands the burst to every ready page's outbox and sends where no call is in flight.
    void flush();

private:
    struct PageOutbox {
        WebKitWebView* view = nullptr;  // the page the outbox belongs to (a reopened window gets a new one)
        EventOutbox box;
    };
    struct CallTag;

    void send_next(const std::string& label, PageOutbox& page);
    void call_ended(const std::string& label, WebKitWebView* view);
    static void on_call_ended(GObject* source, GAsyncResult* result, gpointer data);

    const WindowRegistry& windows_;
    std::vector<std::string> burst_;
    std::map<std::string, PageOutbox, std::less<>> pages_;
};

}  // namespace velmora
