// Steering the agent inside the daemon: mode and model (stored in the settings, sent as request
// lines), the running agents, stopping them all, and the local-model requests. The pauses after a
// daemon start run on the runtime's timer and hold no worker.
#include "bridge/agent_control.hpp"

#include "bridge/reach_bridge.hpp"
#include "bridge/request_lines.hpp"
#include "core/worker_pool.hpp"
#include "db/database.hpp"
#include "db/store.hpp"

#include <array>
#include <iostream>
#include <mutex>

namespace velmora::bridge {

namespace {

constexpr std::array<const char*, 4> kModes = {"solo", "handlanger", "experten", "auto"};

std::string setting_or(AppContext& app, const std::string& key, const std::string& fallback) {
    auto db = app.services.find<Database>();
    if (!db) return fallback;
    auto v = store::with_lock(*db, [&](sqlite::Connection& conn) { return store::get_setting(conn, key); });
    return v.ok() && v->has_value() ? **v : fallback;
}

// A failed write is ignored: the request still goes to the daemon.
void store_setting(AppContext& app, const std::string& key, const std::string& value) {
    auto db = app.services.find<Database>();
    if (!db) return;
    (void)store::with_lock(*db, [&](sqlite::Connection& conn) { return store::set_setting(conn, key, value); });
}

// Reaches the bridge, then sends one request and answers `answer` (or the first error).
void reach_and_send(AppContext& app, std::chrono::milliseconds settle, std::string command, std::string text,
                    std::string answer, Done<std::string> done) {
    reach_bridge(app, settle,
                 [&app, command = std::move(command), text = std::move(text), answer = std::move(answer),
                  done = std::move(done)](const Status& reached) {
                     if (!reached) return done(Err{reached.error()});
                     if (auto sent = send_bridge_request(app, command, text); !sent) return done(Err{sent.error()});
                     done(answer);
                 });
}

}  // namespace

std::string get_agent_mode(AppContext& app) { return setting_or(app, "agent_mode", "solo"); }

void set_agent_mode(AppContext& app, const std::string& mode, Done<std::string> done) {
    bool valid = false;
    std::string names;
    for (const char* m : kModes) {
        valid = valid || mode == m;
        names += (names.empty() ? "" : ", ") + std::string(m);
    }
    if (!valid) return done(Err{"Ungültiger Modus: " + mode + ". Verfügbar: " + names});
    std::cout << "🔄 Agent-Modus wechseln zu: " << mode << std::endl;
    store_setting(app, "agent_mode", mode);
    reach_and_send(app, kAgentControlSettle, "set-mode", mode, mode, std::move(done));
}

std::string get_current_model(AppContext& app) { return setting_or(app, "claude_model", "opus"); }

void set_model(AppContext& app, const std::string& model, Done<std::string> done) {
    std::cout << "🔄 Modell wechseln zu: " << model << std::endl;
    store_setting(app, "claude_model", model);
    reach_and_send(app, kAgentControlSettle, "set-model", model, model, std::move(done));
}

OrderedJson available_models() {
    OrderedJson list = OrderedJson::array();
    for (const auto& [id, name, description] :
         {std::array<const char*, 3>{"haiku", "Claude Haiku", "Schnell & günstig"},
          std::array<const char*, 3>{"sonnet", "Claude Sonnet", "Ausgewogen"},
          std::array<const char*, 3>{"opus", "Claude Opus", "Leistungsstark"}})
        list.push_back(OrderedJson{{"id", id}, {"name", name}, {"description", description}});
    return list;
}

OrderedJson agent_status(AppContext& app) {
    std::vector<AgentInfo> agents;
    {
        auto guard = claude_state(app)->lock();
        if (guard) agents = guard.value()->agents;
    }
    OrderedJson list = OrderedJson::array();
    for (const auto& a : agents) list.push_back(OrderedJson(a));
    return list;
}

Status stop_all_agents(AppContext& app) {
    std::cout << "⏹️ STOPP: Alle Agents werden gestoppt" << std::endl;
    // The button answers at once: while another line is still being written (a daemon that has
    // stopped reading), the stop line follows it from a worker instead of waiting here.
    auto state = claude_state(app);
    std::unique_lock writing(state->write_mutex(), std::try_to_lock);
    if (writing.owns_lock() || !app.pool) {
        if (writing.owns_lock()) writing.unlock();
        (void)send_bridge_request(app, "stop", "");
    } else {
        app.pool->post([&app] { (void)send_bridge_request(app, "stop", ""); });
    }
    if (app.events && !app.events->emit("agents-stopped")) return Err{"Event konnte nicht gesendet werden"};
    return ok_status();
}

Result<std::string> set_ollama_config(AppContext& app, const std::optional<std::string>& endpoint,
                                      const std::optional<std::string>& model) {
    Json fields = Json::object();
    fields["endpoint"] = endpoint ? Json(*endpoint) : Json(nullptr);
    fields["model"] = model ? Json(*model) : Json(nullptr);
    auto sent = send_bridge_object(app, "set-ollama-config", std::move(fields));
    if (!sent) return Err{sent.error()};
    return std::string("Ollama-Config aktualisiert");
}

void local_query(AppContext& app, const std::string& message, Done<std::string> done) {
    reach_bridge(app, kLocalQuerySettle, [&app, message, done = std::move(done)](const Status& reached) {
        if (!reached) return done(Err{reached.error()});
        auto sent = send_bridge_object(app, "local-query", Json{{"message", message}});
        if (!sent) return done(Err{sent.error()});
        done("Lokale Abfrage gesendet (" + *sent + ")");
    });
}

}  // namespace velmora::bridge
