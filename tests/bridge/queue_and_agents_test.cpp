// The offline queue, agent mode/model/stop and the local-model requests, through their command
// adapters, against the stand-in daemon or a socket pair standing in for it.
#include "bridge/pipeline_support.hpp"

#include <future>
#include <regex>

namespace bridge_test {
namespace {

using velmora::Reply;

// Parses the reply as JSON, so a string comes back without its quotes and can be compared
// directly. The text of a failed reply is a plain message, and parsing it would throw; the failure
// is recorded and a null value returned instead.
Json value_of(const Reply& r) {
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? Json::parse(r.text()) : Json();
}

// ---- offline queue --------------------------------------------------------------------------------

TEST(OfflineQueue, QueuedRowsCarryTheSessionSettingAndAFreshTableAnswersEmpty) {
    BridgeWorld w;
    auto app = w.app;
    // These three run before the first message is queued, so they show the answers for a queue
    // that nothing has touched: 0, an empty array and 0 removed.
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_queue_count, "queue_count")), 0);
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_list_queued_messages, "list_queued_messages")), Json::array());
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_clear_offline_queue, "clear_offline_queue")), 0);

    testing::internal::CaptureStdout();
    Json first =
        value_of(run_command(*app, &velmora::cmd_queue_message, "queue_message", {{"message", "ohne Sitzung"}}));
    // The setting was absent for the first message and is empty for the second. The two stay
    // distinct in the rows: null for the first, an empty string for the second.
    w.set_setting("active_session_id", "");
    // The ö takes bytes 50 and 51 of the text. The printed preview ends after the 49 q, so its cut
    // falls before a character and not inside it. The stored message keeps its full length.
    const std::string long_message = std::string(49, 'q') + "ö danach";
    Json second =
        value_of(run_command(*app, &velmora::cmd_queue_message, "queue_message", {{"message", long_message}}));
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(first["session_id"].is_null());
    EXPECT_EQ(second["session_id"], "");
    EXPECT_EQ(second["message"], long_message);
    // The form of a random UUID: the third group starts with 4, the fourth with 8, 9, a or b, and
    // the digits are lowercase.
    EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The offset is numeric, as in +01:00, and never the letter Z. Fractions of a second may be
    // missing.
    EXPECT_TRUE(std::regex_match(first["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d)")));
    EXPECT_NE(out.find("📥 Nachricht gequeuet (offline): " + std::string(49, 'q') + "\n"), std::string::npos) << out;
    // The reply, the event and the listing show the same record, fields in their fixed order.
    auto queued = w.sink.named("message-queued");
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].payload, second);
    auto listed = run_command(*app, &velmora::cmd_list_queued_messages, "list_queued_messages");
    // The extra parentheses are needed: the preprocessor does not see braces as grouping and would
    // split the macro's arguments at the comma between the two records.
    EXPECT_EQ(Json::parse(listed.text()), (Json{first, second}));
    // Parsed values compare equal whatever the order of their keys, so the field order has to be
    // checked on the raw text.
    EXPECT_EQ(listed.text().find(R"([{"id":)"), 0u);
    EXPECT_NE(listed.text().find(R"(","session_id":null,"created_at":")"), std::string::npos);

    // The answer is the number of rows removed, here both.
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_clear_offline_queue, "clear_offline_queue")), 2);
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_list_queued_messages, "list_queued_messages")), Json::array());
}

TEST(OfflineQueue, FlushSendsOldestFirstWithItsEventsAndNeedsAConnection) {
    BridgeWorld w;
    auto app = w.app;
    // Without a connection the flush neither starts the daemon nor sends anything.
    auto refused = run_command(*app, &velmora::cmd_flush_offline_queue, "flush_offline_queue");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.text(), "Bridge nicht verbunden — Queue kann nicht abgearbeitet werden");
    // The flush does not start the daemon, so the test has to do it before anything can be sent.
    ASSERT_TRUE(velmora::bridge::ensure_bridge(*app).ok());
    // An empty queue: 0, no event.
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_flush_offline_queue, "flush_offline_queue")), 0);
    EXPECT_TRUE(w.sink.named("queue-flushed").empty());

    // Rows stamped out of insertion order are sent by their time stamps.
    exec_sql(w,
             "CREATE TABLE IF NOT EXISTS offline_queue (id TEXT PRIMARY KEY, message TEXT NOT NULL, "
             "session_id TEXT, created_at TEXT NOT NULL)");
    // Inserted as r3, r1, r2 but stamped with seconds 03, 01 and 02, so the insertion order would
    // give the wrong result. No columns are named, so the values rely on the column order of the
    // table created just before.
    exec_sql(w,
             "INSERT INTO offline_queue VALUES ('r3', 'dritte', 'x', '2026-01-01T10:00:03+01:00'), "
             "('r1', 'erste', NULL, '2026-01-01T10:00:01+01:00'), ('r2', 'zweite', 's', '2026-01-01T10:00:02+01:00')");
    testing::internal::CaptureStdout();
    Json flushed = value_of(run_command(*app, &velmora::cmd_flush_offline_queue, "flush_offline_queue"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(flushed, 3);
    auto lines = wait_request_lines(w, "message", 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Json::parse(lines[0])["message"], "erste");
    EXPECT_EQ(Json::parse(lines[1])["message"], "zweite");
    EXPECT_EQ(Json::parse(lines[2])["message"], "dritte");
    EXPECT_NE(out.find("📤 Sende 3 gequeuete Nachrichten..."), std::string::npos) << out;
    std::size_t sent_lines = 0;
    // After a match the position moves on by one, otherwise find would return the same place
    // forever. The loop ends when find gives npos.
    for (std::size_t p = 0; (p = out.find("✅ Queue-Nachricht gesendet: ", p)) != std::string::npos; ++p) ++sent_lines;
    EXPECT_EQ(sent_lines, 3u) << out;
    auto events = w.sink.named("queue-flushed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, 3);
    // Rows that were sent are gone from the table, so a second flush would not repeat them.
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_queue_count, "queue_count")), 0);
}

TEST(OfflineQueue, TwoOverlappingFlushesSendEachRowOnce) {
    BridgeWorld w;
    auto app = w.app;
    ASSERT_TRUE(velmora::bridge::ensure_bridge(*app).ok());
    for (const char* m : {"eins", "zwei", "drei"})
        ASSERT_TRUE(run_command(*app, &velmora::cmd_queue_message, "queue_message", {{"message", m}}).ok());
    auto flush = [&] { return run_command(*app, &velmora::cmd_flush_offline_queue, "flush_offline_queue"); };
    // launch::async gives each flush its own thread. Without it the library could put the call off
    // until get(), and the two would run one after the other.
    auto a = std::async(std::launch::async, flush);
    auto b = std::async(std::launch::async, flush);
    Json ra = value_of(a.get()), rb = value_of(b.get());
    // One flush found the three rows, the other ran after it and found none.
    EXPECT_EQ(ra.get<int>() + rb.get<int>(), 3);
    // Together with the sum of 3, a product of 0 allows just 3 and 0. A split such as 1 and 2 has
    // the same sum, but its product is 2.
    EXPECT_EQ(ra.get<int>() * rb.get<int>(), 0);
    auto lines = wait_request_lines(w, "message", 3);
    // wait_request_lines returns as soon as three lines are there, so a fourth one coming a little
    // later would be missed. The pause and the second reading give it time to show up.
    std::this_thread::sleep_for(200ms);  // a duplicate would arrive right behind
    lines = wait_request_lines(w, "message", 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Json::parse(lines[0])["message"], "eins");
    EXPECT_EQ(Json::parse(lines[2])["message"], "drei");
    // The flush that found no rows sent no event, as with any empty queue, so two calls leave one
    // event.
    EXPECT_EQ(w.sink.named("queue-flushed").size(), 1u);
}

TEST(OfflineQueue, ASendFailingMidwayKeepsThatRowAndTheRest) {
    BridgeWorld w;
    auto app = w.app;
    exec_sql(w,
             "CREATE TABLE IF NOT EXISTS offline_queue (id TEXT PRIMARY KEY, message TEXT NOT NULL, "
             "session_id TEXT, created_at TEXT NOT NULL)");
    exec_sql(
        w,
        "INSERT INTO offline_queue VALUES ('r1', 'erste', NULL, '2026-01-01T10:00:01+01:00'), "
        "('r2', 'zweite', NULL, '2026-01-01T10:00:02+01:00'), ('r3', 'dritte', NULL, '2026-01-01T10:00:03+01:00')");
    // A socket held by the test takes the place of the daemon process here, because the connection
    // has to break at an exact point: after the first line has been read and before the second is
    // sent.
    FakeDaemonEnd daemon(*w.state);
    // Runs in its own thread, since the test has to read and cut the connection while the flush is
    // under way. If an assertion ends the test early, the destructor of the future waits for the
    // flush, so app and w outlive it.
    auto flushing = std::async(std::launch::async, [&] {
        return run_command(*app, &velmora::cmd_flush_offline_queue, "flush_offline_queue");
    });
    // The daemon goes away right after the first message (the flush pauses 500 ms after each send).
    EXPECT_EQ(Json::parse(daemon.read_line())["message"], "erste");
    ::shutdown(daemon.ours, SHUT_RDWR);
    // The number is that of the rows found at the start, not of those sent: one of three went out,
    // yet the reply and the event both say 3. Whoever needs to know what is left has to ask the
    // queue.
    EXPECT_EQ(value_of(flushing.get()), 3);
    auto events = w.sink.named("queue-flushed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, 3);
    Json left = value_of(run_command(*app, &velmora::cmd_list_queued_messages, "list_queued_messages"));
    // r1 was removed after its send. r2, whose send failed, and r3 behind it stay in their old
    // order and can go out with a later flush.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["id"], "r2");
    EXPECT_EQ(left[1]["id"], "r3");
}

// ---- agent mode, model, stop ----------------------------------------------------------------------

TEST(AgentControl, ModesAreCheckedExactlyAndModelsAreTakenAsGiven) {
    BridgeWorld w;
    auto app = w.app;
    // With nothing stored, the mode is "solo" and the model "opus", and asking for them needs no
    // connection.
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_get_agent_mode, "get_agent_mode")), "solo");
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_get_current_model, "get_current_model")), "opus");
    // Differences in case, a leading space, the empty string and a near miss are all refused;
    // nothing is trimmed or converted first.
    for (const char* bad : {"Solo", " solo", "", "experte"}) {
        auto r = run_command(*app, &velmora::cmd_set_agent_mode, "set_agent_mode", {{"mode", bad}});
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.text(), std::string("Ungültiger Modus: ") + bad + ". Verfügbar: solo, handlanger, experten, auto");
    }
    EXPECT_EQ(w.status_mode(), "disconnected");  // nothing started for a refused mode

    FakeDaemonEnd daemon(*w.state);
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_set_agent_mode, "set_agent_mode", {{"mode", "handlanger"}})),
              "handlanger");
    // This is req-1 although four modes were refused before it: the check comes before an id is
    // taken, unlike a send that fails on the connection.
    EXPECT_EQ(daemon.read_line(), R"({"command":"set-mode","id":"req-1","mode":"handlanger"})");
    // Any name is accepted as a model, including one that is missing from the list of available
    // models.
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_set_model, "set_model", {{"model", "eigenes-modell"}})),
              "eigenes-modell");
    EXPECT_EQ(daemon.read_line(), R"({"command":"set-model","id":"req-2","model":"eigenes-modell"})");
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_get_agent_mode, "get_agent_mode")), "handlanger");
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_get_current_model, "get_current_model")), "eigenes-modell");

    // Compared as raw text, because the order of the fields within a record and of the models in
    // the list is part of the answer.
    EXPECT_EQ(run_command(*app, &velmora::cmd_get_available_models, "get_available_models").text(),
              R"([{"id":"haiku","name":"Claude Haiku","description":"Schnell & günstig"},)"
              R"({"id":"sonnet","name":"Claude Sonnet","description":"Ausgewogen"},)"
              R"({"id":"opus","name":"Claude Opus","description":"Leistungsstark"}])");
}

TEST(AgentControl, SettersStartTheDaemonWhenNeededAndKeepTheSettingWhenItCannotStart) {
    {
        BridgeWorld w;
        auto r = run_command(*w.app, &velmora::cmd_set_agent_mode, "set_agent_mode", {{"mode", "auto"}});
        EXPECT_EQ(value_of(r), "auto");
        EXPECT_EQ(w.status_mode(), "uds");
        // The mode is stored before the daemon starts, so its "ready" restores it as well: two lines,
        // in either order, both with the new mode.
        auto lines = wait_request_lines(w, "set-mode", 2);
        // One line is the command's own request, the other the restore on "ready". They can
        // overtake each other, so the loop checks the mode and not the order.
        ASSERT_EQ(lines.size(), 2u);
        for (const auto& l : lines) EXPECT_EQ(Json::parse(l)["mode"], "auto");
    }
    {
        // The path of the node program does not exist, so starting the daemon fails with ENOENT,
        // which is error 2.
        BridgeWorld w(true, [](velmora::bridge::BridgeConfig& c) { c.node = "/nonexistent/node"; });
        auto r = run_command(*w.app, &velmora::cmd_set_agent_mode, "set_agent_mode", {{"mode", "experten"}});
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.text(), "Bridge konnte nicht gestartet werden: No such file or directory (os error 2)");
        // The command reported a failure, but the mode was stored first and stays. A caller must
        // not take the error to mean that the old mode is still set; the model behaves the same
        // way.
        EXPECT_EQ(value_of(run_command(*w.app, &velmora::cmd_get_agent_mode, "get_agent_mode")), "experten");
        auto m = run_command(*w.app, &velmora::cmd_set_model, "set_model", {{"model", "haiku"}});
        EXPECT_FALSE(m.ok());
        EXPECT_EQ(value_of(run_command(*w.app, &velmora::cmd_get_current_model, "get_current_model")), "haiku");
    }
}

TEST(AgentControl, ANewDaemonGetsTheStoredModeAndModelOnReady) {
    BridgeWorld w;
    auto app = w.app;
    ASSERT_TRUE(velmora::bridge::ensure_bridge(*app).ok());
    // The settings are changed only after the first "ready". Stored before it, they would be sent
    // twice, once by the command and once by the restore, and the count of one set-model line
    // would no longer hold.
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_set_agent_mode, "set_agent_mode", {{"mode", "experten"}})),
              "experten");
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_set_model, "set_model", {{"model", "sonnet"}})), "sonnet");
    ASSERT_EQ(wait_request_lines(w, "set-model").size(), 1u);

    // The daemon goes away for good; the next call starts a new one, which must run the chosen model.
    ASSERT_EQ(w.control({{"op", "exit"}, {"unlink", true}}), "ok");
    // Waits until the loss has been noticed. Called earlier, ensure_bridge could still find the
    // old connection in place and start nothing.
    ASSERT_TRUE(w.sink.wait_for("bridge-disconnected")) << w.log.dump();
    ASSERT_TRUE(velmora::bridge::ensure_bridge(*app).ok()) << w.log.dump();
    // Events add up over the whole test, so the first "ready" is still counted and the new
    // daemon's is the second.
    ASSERT_TRUE(w.sink.wait_for("bridge-ready", 2));
    auto models = wait_request_lines(w, "set-model", 2);
    // The first line is the command sent to the old daemon, the second the restore sent to the new
    // one, so index 1 is the one to look at. The same holds for the modes.
    ASSERT_EQ(models.size(), 2u) << w.log.dump();
    EXPECT_EQ(Json::parse(models[1])["model"], "sonnet");
    auto modes = wait_request_lines(w, "set-mode", 2);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(Json::parse(modes[1])["mode"], "experten");
    EXPECT_TRUE(w.log.has("🔄 Restore Modell: sonnet"));
}

TEST(AgentControl, StopReachesRunningAgentsAndWorksWithoutAConnection) {
    {
        BridgeWorld w;
        auto app = w.app;
        testing::internal::CaptureStdout();
        // Without a connection the stop still succeeds: the reply is null, and the line on stdout
        // and the event come as usual. The failed send shows only in the id it used up.
        Reply r = run_command(*app, &velmora::cmd_stop_all_agents, "stop_all_agents");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.text(), "null");
        EXPECT_NE(out.find("⏹️ STOPP: Alle Agents werden gestoppt\n"), std::string::npos);
        ASSERT_EQ(w.sink.named("agents-stopped").size(), 1u);
        EXPECT_TRUE(w.sink.named("agents-stopped")[0].payload.is_null());
        EXPECT_EQ(w.status_mode(), "disconnected");  // stop never starts the daemon
        // The failed stop used up an id: the next request is req-2.
        FakeDaemonEnd daemon(*w.state);
        ASSERT_TRUE(run_command(*app, &velmora::cmd_set_model, "set_model", {{"model", "opus"}}).ok());
        EXPECT_EQ(daemon.read_line(), R"({"command":"set-model","id":"req-2","model":"opus"})");
    }
    {
        BridgeWorld w;
        auto app = w.app;
        ASSERT_TRUE(velmora::bridge::ensure_bridge(*app).ok());
        ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
        ASSERT_EQ(w.control({{"op", "agents"}, {"n", 2}}), "ok");
        ASSERT_TRUE(w.sink.wait_for("agent-started", 2));
        // The reader emits an agent event before it updates the list: poll until the list has caught up.
        auto agent_status = [&] {
            return value_of(run_command(*app, &velmora::cmd_get_agent_status, "get_agent_status"));
        };
        // Asks until the list has n entries or the time is up, and returns the last list either
        // way. It does not fail by itself; the caller's check on the result reports a list that
        // never reached the size.
        auto status_once = [&](std::size_t n) {
            Json list = agent_status();
            // The size is tested before the first sleep, so a list that is already right costs no
            // delay, and the list is fetched anew after each pause.
            for (auto deadline = std::chrono::steady_clock::now() + kWait;
                 list.size() != n && std::chrono::steady_clock::now() < deadline; list = agent_status())
                std::this_thread::sleep_for(10ms);
            return list;
        };
        Json running = status_once(2);
        ASSERT_EQ(running.size(), 2u);
        EXPECT_EQ(running[0]["status"], "active");

        ASSERT_EQ(value_of(run_command(*app, &velmora::cmd_stop_all_agents, "stop_all_agents")), nullptr);
        auto lines = wait_request_lines(w, "stop");
        ASSERT_EQ(lines.size(), 1u);
        // The id is matched as any number, because requests sent earlier in the connection may
        // have used some up. The rest of the line, with its empty message, has to match exactly.
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"re(\{"command":"stop","id":"req-\d+","message":""\})re")))
            << lines[0];
        ASSERT_TRUE(w.sink.wait_for("agent-stopped", 2));
        ASSERT_TRUE(w.sink.wait_for("all-stopped"));
        // Waits for the list to run empty, since the events may arrive before it has been updated.
        EXPECT_EQ(status_once(0), Json::array());
    }
}

// ---- local model ----------------------------------------------------------------------------------

TEST(LocalModel, ConfigNeedsAConnectionAndAQueryStartsTheDaemonAndIsAnswered) {
    BridgeWorld w;
    auto app = w.app;
    auto refused = run_command(*app, &velmora::cmd_set_ollama_config, "set_ollama_config");
    EXPECT_FALSE(refused.ok());
    // Setting the config does not start the daemon, while the query that follows does. The mode is
    // checked in between, as the query changes it.
    EXPECT_EQ(refused.text(), "Bridge nicht verbunden");
    EXPECT_EQ(w.status_mode(), "disconnected");

    Json reply = value_of(run_command(*app, &velmora::cmd_local_query, "local_query", {{"message", "Was ist 2+2?"}}));
    EXPECT_EQ(w.status_mode(), "uds");
    auto queries = wait_request_lines(w, "local-query");
    ASSERT_EQ(queries.size(), 1u);
    // The id is read from the logged line and not assumed, then looked for in the reply and in the
    // response event, which ties all three to the same request.
    Json q = Json::parse(queries[0]);
    // The refused config used up req-1; the query's id is the one in the reply.
    EXPECT_EQ(reply, "Lokale Abfrage gesendet (" + q["id"].get<std::string>() + ")");
    EXPECT_EQ(queries[0],
              R"({"command":"local-query","id":")" + q["id"].get<std::string>() + R"(","message":"Was ist 2+2?"})");
    ASSERT_TRUE(w.sink.wait_for("local-response"));
    EXPECT_EQ(w.sink.named("local-response")[0].payload["id"], q["id"]);

    // With both arguments left out the command succeeds and sends them as null, so the daemon gets
    // both keys in either case.
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_set_ollama_config, "set_ollama_config")),
              "Ollama-Config aktualisiert");
    EXPECT_EQ(value_of(run_command(*app, &velmora::cmd_set_ollama_config, "set_ollama_config",
                                   {{"endpoint", "http://127.0.0.1:11434"}, {"model", "llama3"}})),
              "Ollama-Config aktualisiert");
    auto configs = wait_request_lines(w, "set-ollama-config", 2);
    // Two lines, although the command ran three times: the refused one had no connection and left
    // nothing in the log, so index 0 is the call without arguments.
    ASSERT_EQ(configs.size(), 2u);
    Json c0 = Json::parse(configs[0]);
    EXPECT_EQ(configs[0], R"({"command":"set-ollama-config","endpoint":null,"id":")" + c0["id"].get<std::string>() +
                              R"(","model":null})");
    EXPECT_EQ(Json::parse(configs[1])["model"], "llama3");
    // A missing model is fine, but one that is not a string fails the command.
    auto bad = run_command(*app, &velmora::cmd_set_ollama_config, "set_ollama_config", {{"model", 3}});
    EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace bridge_test
