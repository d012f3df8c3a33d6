// Ready announcements of a page and the waiters with their time limits.
#include "shell/page_readiness.hpp"

namespace velmora {

namespace {
// Keeps the announced names and a list of waiters, each tied to a GLib timeout. A waiter leaves
// the list through an announcement, its time limit or take_waiters, and is taken out before it is
// called, so it runs at most once and may change the list itself.
constexpr std::string_view kReadySuffix = "-ready";
}

PageReadiness::~PageReadiness() {
    for (auto& p : pending_) remove_timer(p);
}

bool PageReadiness::is_ready_event(std::string_view name) {
    // The comparison is strict: "chat-ready" passes, "-ready" alone does not.
    return name.size() > kReadySuffix.size() && name.substr(name.size() - kReadySuffix.size()) == kReadySuffix;
}

void PageReadiness::page_started() { announced_.clear(); }

void PageReadiness::announce(std::string_view event) {
    if (!is_ready_event(event)) return;
    announced_.emplace(event);
    // Taken out before any runs: a waiter may add waiters of its own.
    std::vector<Waiter> due;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->event == event) {
            remove_timer(*it);
            due.push_back(std::move(it->fn));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& fn : due) fn(true);
}

bool PageReadiness::announced(std::string_view event) const { return announced_.find(event) != announced_.end(); }

void PageReadiness::wait(std::string event, std::chrono::milliseconds limit, Waiter fn) {
    if (announced(event)) {
        fn(true);
        return;
    }
    const std::uint64_t id = ++next_id_;
    auto& p = pending_.emplace_back(Pending{id, std::move(event), 0, std::move(fn)});
    // A negative limit becomes 0 and fires on the next loop turn; cast directly, it would wrap to
    // a huge unsigned wait.
    const auto ms = static_cast<guint>(limit.count() < 0 ? 0 : limit.count());
    // The timeout carries an id instead of a pointer to the record. GLib deletes the tag whenever
    // the source goes, whether it fired or was removed early.
    p.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &PageReadiness::on_limit, new TimerTag{this, id},
                                 [](gpointer tag) { delete static_cast<TimerTag*>(tag); });
}

std::vector<PageReadiness::Waiter> PageReadiness::take_waiters() {
    std::vector<Waiter> out;
    for (auto& p : pending_) {
        remove_timer(p);
        out.push_back(std::move(p.fn));
    }
    pending_.clear();
    return out;
}

gboolean PageReadiness::on_limit(gpointer data) {
    auto* tag = static_cast<TimerTag*>(data);
    auto& pending = tag->owner->pending_;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->id != tag->id) continue;
        Waiter fn = std::move(it->fn);
        it->timer = 0;  // the source goes away as this returns
        pending.erase(it);
        // Running out of time also passes true, because the flag tells whether the window exists,
        // not whether the page announced itself.
        fn(true);
        break;
    }
    return G_SOURCE_REMOVE;
}

void PageReadiness::remove_timer(Pending& p) {
    // 0 marks a record without a live source, so no id is removed twice.
    if (p.timer != 0) g_source_remove(p.timer);
    p.timer = 0;
}

}  // namespace velmora
