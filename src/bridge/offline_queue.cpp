// The offline queue: chat messages kept in the local database until the page flushes them, oldest
// first, through the send pipeline. The table is created on first use by every queue command. The
// pause after each sent row is a timer of the runtime: a long flush holds no worker while it waits.
#include "bridge/offline_queue.hpp"

#include "bridge/request_lines.hpp"
#include "bridge/send_pipeline.hpp"
#include "core/utf8.hpp"
#include "core/time_format.hpp"
#include "core/timer_wait.hpp"
#include "db/database.hpp"
#include "db/store.hpp"

#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <utility>

namespace velmora::bridge {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS offline_queue (id TEXT PRIMARY KEY, message TEXT NOT NULL, session_id TEXT, "
    "created_at TEXT NOT NULL)";
constexpr std::chrono::milliseconds kFlushPause{500};

// Flushes take turns: two overlapping flushes working from their own loaded lists would both send
// the same rows. A flush that finds another one running waits in line, holding no thread.
class FlushTurns {
public:
    // Runs `start` now when no flush runs, else once the flushes before it have left.
    void enter(AppContext& app, std::function<void()> start) {
        {
            std::lock_guard lock(mutex_);
            if (busy_) {
                waiting_.emplace_back(&app, std::move(start));
                return;
            }
            busy_ = true;
        }
        start();
    }
    // Hands the turn to the next waiting flush (started on a worker), or frees it.
    void leave() {
        std::pair<AppContext*, std::function<void()>> next;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                busy_ = false;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        continue_after(*next.first, std::chrono::milliseconds(0), std::move(next.second));
    }

private:
    std::mutex mutex_;
    bool busy_ = false;
    std::deque<std::pair<AppContext*, std::function<void()>>> waiting_;
};

FlushTurns g_flush_turns;

// One flush in progress: the rows it loaded and how far it got. Whichever way the flush ends
// (answered, or its continuation dropped), the last reference gives the turn to the next flush.
struct FlushRun {
    AppContext& app;
    knowledge::HintLookupConfig hints;
    Done<std::uint64_t> done;
    std::shared_ptr<Database> db;
    std::vector<QueuedMessage> rows;
    std::size_t next = 0;
    bool has_turn = false;

    FlushRun(AppContext& a, knowledge::HintLookupConfig h, Done<std::uint64_t> d)
        : app(a), hints(std::move(h)), done(std::move(d)) {}
    FlushRun(const FlushRun&) = delete;
    FlushRun& operator=(const FlushRun&) = delete;
    ~FlushRun() {
        if (has_turn) g_flush_turns.leave();
    }
};

Status ensure_offline_queue_table(sqlite::Connection& conn) { return conn.exec(kCreateTable); }

Result<std::shared_ptr<Database>> database(AppContext& app) {
    auto db = app.services.find<Database>();
    if (!db) return Err{"Datenbank nicht verfügbar"};
    return db;
}

// Runs `f(connection)` under the Database lock once the queue table exists.
template <class F>
auto with_queue_table(AppContext& app, F&& f) -> decltype(f(std::declval<sqlite::Connection&>())) {
    auto db = database(app);
    if (!db) return Err{db.error()};
    return store::with_lock(**db, [&](sqlite::Connection& conn) -> decltype(f(conn)) {
        if (auto made = ensure_offline_queue_table(conn); !made) return Err{made.error()};
        return f(conn);
    });
}

}  // namespace

void to_json(OrderedJson& j, const QueuedMessage& q) {
    j = OrderedJson{{"id", q.id},
                    {"message", q.message},
                    {"session_id", q.session_id ? OrderedJson(*q.session_id) : OrderedJson(nullptr)},
                    {"created_at", q.created_at}};
}

Result<QueuedMessage> queue_message(AppContext& app, const std::string& message) {
    auto db = database(app);
    if (!db) return Err{db.error()};
    QueuedMessage q;
    q.id = store::new_uuid_v4();
    q.message = message;
    auto active =
        store::with_lock(**db, [](sqlite::Connection& conn) { return store::get_setting(conn, "active_session_id"); });
    if (active) q.session_id = *active;
    q.created_at = now_local_rfc3339();

    auto inserted = with_queue_table(app, [&](sqlite::Connection& conn) -> Status {
        auto st =
            conn.prepare("INSERT INTO offline_queue (id, message, session_id, created_at) VALUES (?1, ?2, ?3, ?4)");
        if (!st) return Err{st.error()};
        st->bind(1, q.id).bind(2, q.message).bind(3, q.session_id).bind(4, q.created_at);
        return st->run();
    });
    if (!inserted) return Err{inserted.error()};
    std::cout << "📥 Nachricht gequeuet (offline): " << unicode::truncate_bytes_floor(message, 50) << std::endl;
    if (app.events) app.events->emit("message-queued", OrderedJson(q));
    return q;
}

Result<std::vector<QueuedMessage>> load_queued_messages(AppContext& app) {
    return with_queue_table(app, [](sqlite::Connection& conn) -> Result<std::vector<QueuedMessage>> {
        auto st = conn.prepare("SELECT id, message, session_id, created_at FROM offline_queue ORDER BY created_at ASC");
        if (!st) return Err{st.error()};
        std::vector<QueuedMessage> out;
        for (;;) {
            auto stepped = st->step();
            if (!stepped) return Err{stepped.error()};
            if (!*stepped) break;
            sqlite::Row r(*st);
            QueuedMessage q{r.text(0), r.text(1), r.opt_text(2), r.text(3)};
            if (!r.ok()) return Err{*r.error()};
            out.push_back(std::move(q));
        }
        return out;
    });
}

Result<std::uint32_t> queue_count(AppContext& app) {
    return with_queue_table(app, [](sqlite::Connection& conn) -> Result<std::uint32_t> {
        auto st = conn.prepare("SELECT COUNT(*) FROM offline_queue");
        if (!st) return Err{st.error()};
        auto stepped = st->step();
        if (!stepped) return Err{stepped.error()};
        return static_cast<std::uint32_t>(st->int64(0));
    });
}

Result<std::uint64_t> clear_offline_queue(AppContext& app) {
    auto deleted = with_queue_table(app, [](sqlite::Connection& conn) -> Result<std::uint64_t> {
        if (auto ran = conn.exec("DELETE FROM offline_queue"); !ran) return Err{ran.error()};
        return static_cast<std::uint64_t>(conn.changes());
    });
    if (deleted) std::cout << "🗑️ Offline-Queue geleert: " << *deleted << " Nachrichten" << std::endl;
    return deleted;
}

namespace {

void finish_flush(const std::shared_ptr<FlushRun>& run) {
    const std::uint64_t total = run->rows.size();
    if (run->app.events) run->app.events->emit("queue-flushed", Json(total));
    run->done(total);
}

// Sends row `run->next`; after a success, deletes it and continues with the next row 500 ms later
// on the runtime's timer.
void flush_next_row(std::shared_ptr<FlushRun> run) {
    if (run->next == run->rows.size()) return finish_flush(run);
    const std::string message = run->rows[run->next].message;
    send_chat_message(run->app, message, run->hints, [run](const Result<std::string>& sent) {
        const QueuedMessage& row = run->rows[run->next];
        if (!sent) {
            std::cout << "⚠️ Queue-Nachricht fehlgeschlagen: " << sent.error() << " — Abbruch" << std::endl;
            return finish_flush(run);
        }
        // A failed delete leaves the row for the next flush; nothing to report here.
        (void)store::with_lock(*run->db, [&](sqlite::Connection& conn) -> Status {
            auto st = conn.prepare("DELETE FROM offline_queue WHERE id = ?1");
            if (!st) return Err{st.error()};
            st->bind(1, row.id);
            return st->run();
        });
        std::cout << "✅ Queue-Nachricht gesendet: " << unicode::truncate_bytes_floor(row.message, 50) << std::endl;
        ++run->next;
        continue_after(run->app, kFlushPause, [run] { flush_next_row(run); });
    });
}

}  // namespace

void flush_offline_queue(AppContext& app, knowledge::HintLookupConfig hints, Done<std::uint64_t> done) {
    auto run = std::make_shared<FlushRun>(app, std::move(hints), std::move(done));
    g_flush_turns.enter(app, [run = std::move(run)]() mutable {
        run->has_turn = true;
        if (!bridge_connected(run->app))
            return run->done(Err{"Bridge nicht verbunden — Queue kann nicht abgearbeitet werden"});
        auto rows = load_queued_messages(run->app);
        if (!rows) return run->done(Err{rows.error()});
        run->rows = std::move(*rows);
        if (run->rows.empty()) return run->done(std::uint64_t{0});
        std::cout << "📤 Sende " << run->rows.size() << " gequeuete Nachrichten..." << std::endl;
        run->db = run->app.services.find<Database>();  // present: the queue was just loaded from it
        flush_next_row(std::move(run));
    });
}

Result<std::uint64_t> flush_offline_queue(AppContext& app) {
    return flush_offline_queue(app, knowledge::hint_config_from_env());
}

Result<std::uint64_t> flush_offline_queue(AppContext& app, const knowledge::HintLookupConfig& hints) {
    return wait_for_result<std::uint64_t>(
        [&](Done<std::uint64_t> done) { flush_offline_queue(app, hints, std::move(done)); });
}

}  // namespace velmora::bridge
