// Command routing: exact lookup, argument parsing, sync/async execution, exactly-once replies.
#include "core/dispatcher.hpp"

#include "core/worker_pool.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <future>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

// Finds a command by exact name, runs its handler on the calling thread or the pool, and turns its
// value, error or exception into one reply. The reply function sits in a ReplyOnce shared by those
// who may still answer: the first answer wins, and if there was none the last owner to let go
// answers an error. A pooled call has two such slots, the one made in run forwarding to the one
// made in invoke.
bool less_by_length_then_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// Answers the call once, from whichever thread comes first; a reply slot dropped unanswered (a task
// that never ran, a deferred reply never given) still answers.
class ReplyOnce {
public:
    ReplyOnce(std::string command, ReplyFn fn) : command_(std::move(command)), fn_(std::move(fn)) {}
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    ~ReplyOnce() {
        // Runs when the last shared owner lets go; fn_ is still set only if no answer was given.
        if (fn_) answer(Reply::error("Befehl `" + command_ + "` wurde abgebrochen"));
    }
    void answer(Reply r) {
        ReplyFn fn;
        {
            std::lock_guard lock(mutex_);
            if (!fn_) return;
            // Taken under the lock but called after its release, so a slow reply does not hold the
            // mutex. The explicit null on the next line matters because a moved-from std::function
            // is left in an unspecified state.
            fn = std::move(fn_);
            fn_ = nullptr;
        }
        try {
            fn(std::move(r));
        } catch (...) {
            // A failing reply transport must not take the worker down.
        }
    }

private:
    std::string command_;
    std::mutex mutex_;
    ReplyFn fn_;
};

}  // namespace

CommandIndex::CommandIndex(std::span<const CommandEntry> table) {
    sorted_.reserve(table.size());
    // Only pointers are kept, so the table must outlive the index.
    for (const auto& e : table) sorted_.push_back(&e);
    std::sort(sorted_.begin(), sorted_.end(),
              [](const CommandEntry* a, const CommandEntry* b) { return less_by_length_then_bytes(a->name, b->name); });
}

const CommandEntry* CommandIndex::find(std::string_view name) const {
    // Has to use the same order as the sort: "b" comes before "ab" because it is shorter, and
    // equal lengths compare by bytes.
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name, [](const CommandEntry* e, std::string_view n) {
        return less_by_length_then_bytes(e->name, n);
    });
    if (it == sorted_.end()) return nullptr;
    // lower_bound gives the first name not less than the one sought, which may be another command:
    // with "ab" and "abcd" stored, "abc" lands on "abcd".
    const std::string_view found = (*it)->name;
    if (found.size() != name.size() || std::memcmp(found.data(), name.data(), name.size()) != 0) return nullptr;
    return *it;
}

Dispatcher::Dispatcher(std::span<const CommandEntry> table, WorkerPool& pool, AppContext& app)
    : index_(table), pool_(pool), app_(app) {}

namespace {

// Runs the handler; a deferred reply leaves `once` to the handler's taken function.
Reply run_handler(const CommandEntry& entry, const std::string& args_json, std::string window, AppContext& app,
                  const std::shared_ptr<ReplyOnce>& once) {
    try {
        // Empty text and a JSON null both count as a call without arguments.
        Json args = args_json.empty() ? Json::object() : Json::parse(args_json);
        if (args.is_null()) args = Json::object();
        Call call{entry.name, Args(entry.name, args), std::move(window), app};
        call.take_reply = [once]() -> ReplyFn { return [once](Reply r) { once->answer(std::move(r)); }; };
        return entry.handler(call);
    } catch (const ArgError& e) {
        return Reply::error(e.what());
    } catch (const Json::parse_error& e) {
        return Reply::error("invalid args for command `" + std::string(entry.name) + "`: " + e.what());
    } catch (const std::exception& e) {
        std::cerr << "❌ Befehl " << entry.name << " fehlgeschlagen: " << e.what() << std::endl;
        return Reply::error("Interner Fehler in `" + std::string(entry.name) + "`: " + e.what());
    } catch (...) {
        std::cerr << "❌ Befehl " << entry.name << " fehlgeschlagen" << std::endl;
        return Reply::error("Interner Fehler in `" + std::string(entry.name) + "`");
    }
}

}  // namespace

void Dispatcher::run(const CommandEntry& entry, const std::string& args_json, std::string window, AppContext& app,
                     ReplyFn reply) {
    auto once = std::make_shared<ReplyOnce>(std::string(entry.name), std::move(reply));
    // If the handler deferred and then dropped its function, once is the last owner here and
    // answers the error as this function returns.
    Reply r = run_handler(entry, args_json, std::move(window), app, once);
    // A handler that failed after taking its reply still answers here; a later answer is ignored.
    if (!r.is_deferred()) once->answer(std::move(r));
}

Reply Dispatcher::run(const CommandEntry& entry, const std::string& args_json, std::string window, AppContext& app) {
    auto answered = std::make_shared<std::promise<Reply>>();
    auto result = answered->get_future();
    // set_value would throw on a second call, which ReplyOnce rules out. A deferred reply that is
    // dropped also arrives here, so it ends the wait in get().
    run(entry, args_json, std::move(window), app, [answered](Reply r) { answered->set_value(std::move(r)); });
    return result.get();
}

bool Dispatcher::invoke(std::string_view name, std::string args_json, std::string window, ReplyFn reply) {
    const CommandEntry* entry = index_.find(name);
    if (!entry) return false;
    if (entry->mode == RunMode::main_thread) {
        run(*entry, args_json, std::move(window), app_, std::move(reply));
        return true;
    }
    // The reply travels with the task: a task dropped unrun still answers (ReplyOnce).
    auto once = std::make_shared<ReplyOnce>(std::string(entry->name), std::move(reply));
    // The strings move into the task because it can outlive this call; entry and app are only
    // borrowed and must still exist when it runs.
    pool_.post([entry, once, args = std::move(args_json), window = std::move(window), &app = app_]() mutable {
        run(*entry, args, std::move(window), app, [once](Reply r) { once->answer(std::move(r)); });
    });
    return true;
}

}  // namespace velmora
