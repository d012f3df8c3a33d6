// PageReadiness: the "-ready" events the current page of one view has emitted (a page says so
// once its listeners are registered), and the callbacks waiting for one of them, each with a
// time limit. Main thread only (the limits are GLib timeouts of the default main context).
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class PageReadiness {
public:
    // Gets whether the window still exists when it runs.
    using Waiter = std::function<void(bool)>;

    PageReadiness() = default;
    PageReadiness(const PageReadiness&) = delete;
    PageReadiness& operator=(const PageReadiness&) = delete;
    // Pending time limits are removed; waiters still pending are dropped (take_waiters() first).
    ~PageReadiness();

    // Names a page may announce: ending in "-ready", with something before it.
    static bool is_ready_event(std::string_view name);

    // A new page starts loading (or the page's process ended): its announcements are forgotten;
    // waiters keep waiting, now for the new page.
    void page_started();
    // The current page emitted `event`: remembered when it is a ready event, and every waiter for
    // it runs, in the order they came, with true.
    void announce(std::string_view event);
    bool announced(std::string_view event) const;
    // Runs `fn(true)` at once when `event` is announced, else when it is or when `limit` has passed.
    void wait(std::string event, std::chrono::milliseconds limit, Waiter fn);
    // The window is going: the pending waiters, in order, for the caller to run with false.
    std::vector<Waiter> take_waiters();

private:
    struct Pending {
        std::uint64_t id;
        std::string event;
        guint timer;
        Waiter fn;
    };
    struct TimerTag {
        PageReadiness* owner;
        std::uint64_t id;
    };
    static gboolean on_limit(gpointer data);
    static void remove_timer(Pending& p);

    std::set<std::string, std::less<>> announced_;
    std::list<Pending> pending_;
    std::uint64_t next_id_ = 0;
};

}  // namespace velmora
