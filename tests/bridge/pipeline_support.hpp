// Helpers of the chat pipeline tests: calling command adapters, waiting for request lines in the
// stand-in daemon's log, arranging sessions and sticky context.
#pragma once

#include "bridge/bridge_fixture.hpp"
#include "bridge/agent_control.hpp"
#include "bridge/offline_queue.hpp"
#include "bridge/send_pipeline.hpp"
#include "bridge/pipeline_commands.hpp"
#include "context/context_block.hpp"
#include "core/command.hpp"
#include "core/dispatcher.hpp"
#include "core/time_format.hpp"

namespace bridge_test {

// Runs a command adapter as the dispatcher does and waits for its reply (also a deferred one).
inline velmora::Reply run_command(velmora::AppContext& app, velmora::Handler h, std::string_view name,
                                  const Json& args = Json::object()) {
    return velmora::Dispatcher::run(velmora::CommandEntry{name, velmora::RunMode::worker_pool, h}, args.dump(), "main",
                                    app);
}

// Request lines of the given command received by the stand-in, raw, once at least `n` arrived.
inline std::vector<std::string> wait_request_lines(BridgeWorld& w, const std::string& command, std::size_t n = 1) {
    std::vector<std::string> found;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        found.clear();
        for (auto& l : read_lines(w.request_log))
            if (Json::parse(l).value("command", "") == command) found.push_back(l);
        if (found.size() >= n) break;
        std::this_thread::sleep_for(20ms);
    }
    return found;
}

inline void exec_sql(BridgeWorld& w, const std::string& sql) {
    auto g = w.db->lock();
    ASSERT_TRUE(g.ok());
    auto r = g.value()->exec(sql);
    ASSERT_TRUE(r.ok()) << r.error();
}

inline void add_session(BridgeWorld& w, const std::string& id, const std::optional<std::string>& claude_id,
                        const std::string& updated_at, const std::string& status = "active") {
    velmora::Session s;
    s.id = id;
    s.claude_session_id = claude_id;
    s.title = "Sitzung " + id;
    s.status = status;
    s.created_at = updated_at;
    s.updated_at = updated_at;
    auto g = w.db->lock();
    ASSERT_TRUE(g.ok());
    auto r = velmora::store::insert_session(g.value().get(), s);
    ASSERT_TRUE(r.ok()) << r.error();
}

// One sticky-context row (the context tables are created by building a block once).
inline void add_sticky(BridgeWorld& w, const std::string& key, const std::string& value, int priority = 1) {
    (void)velmora::context::build_context_block(*w.app);
    exec_sql(w, "INSERT INTO sticky_context (key, value, priority, updated_at) VALUES ('" + key + "', '" + value +
                    "', " + std::to_string(priority) + ", '2026-01-01T00:00:00+00:00')");
}

}  // namespace bridge_test
