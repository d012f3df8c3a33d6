// Daemon events to UI events, with a real SQLite database: the event table, session accounting,
// session reset, checkpoints around a real file edit, the agent list and what "ready" sends.
#include "bridge_fixture.hpp"

#include <sys/stat.h>

using namespace bridge_test;
using namespace velmora::bridge;

namespace {

// Takes the raw line in at the top, so each test covers parsing as well as handling. The tests
// read sink, log and database right after the call without waiting, so handling a line has to be
// finished when this returns.
void feed(BridgeWorld& w, const std::string& line) { process_bridge_line(*w.app, *w.state, line); }

// Name and payload are pasted in unescaped. The payload must already be JSON text, so "null",
// "[1]" and "{}" arrive as those values and not as strings; a quote or backslash in the name would
// break the line.
std::string event_line(const std::string& name, const std::string& payload) {
    return R"({"type":"event","event":")" + name + R"(","payload":)" + payload + "}";
}

// Stores the session but does not make it the active one: a test that wants events counted on it
// must also set "active_session_id". Leaving out claude_id stores a session without an agent
// session id. The counters are left at their defaults, which the accounting tests rely on when
// they expect exact sums.
velmora::Session make_session(BridgeWorld& w, const std::string& id, std::optional<std::string> claude_id = {}) {
    velmora::Session s;
    s.id = id;
    s.title = "Test";
    s.claude_session_id = std::move(claude_id);
    s.created_at = s.updated_at = "2026-01-01T00:00:00+00:00";
    auto g = w.db->lock();
    EXPECT_TRUE(velmora::store::insert_session(g.value().get(), s).ok());
    return s;
}

// The id must belong to a stored session. The result is a copy, so it stays usable after the
// database guard ends with the function, but it does not follow later events; load again after
// each feed.
velmora::Session load_session(BridgeWorld& w, const std::string& id) {
    auto g = w.db->lock();
    auto s = velmora::store::get_session(g.value().get(), id);
    EXPECT_TRUE(s.ok() && s.value());
    return *s.value();
}

TEST(EventMapping, EachDaemonEventBecomesItsUiEvent) {
    // An event can vanish because a required field is absent (tool-start without an id), has the
    // wrong type (tool-end with an object as output), is out of range (code 99999999999 does not
    // fit 32 bits), or because the name itself is invalid ("has blank"). Only certain names are
    // translated: "subagent-start" becomes "agent-started", while "subagent-started" passes
    // through under its own name.
    struct Case {
        std::string event, payload;
        std::string ui_name;  // "" = nothing emitted
        std::string ui_payload;
    } cases[] = {
        {"text", R"({"text":"Hallo"})", "claude-text", R"({"text":"Hallo"})"},
        {"tool-start", R"({"tool":"Bash","id":"t1","input":{"z":1,"a":2}})", "tool-start",
         R"({"id":"t1","input":{"a":2,"z":1},"tool":"Bash"})"},
        {"tool-start", R"({"tool":"Bash"})", "", ""},
        {"tool-end", R"({"id":"t1","success":false,"output":"boom"})", "tool-end",
         R"({"id":"t1","output":"boom","success":false})"},
        {"tool-end", R"({"id":"t1","output":{"x":1}})", "", ""},
        {"all-stopped", R"({"why":"done"})", "all-stopped", "null"},
        {"agent-started", R"({"id":"a1","type":"Main"})", "agent-started", R"({"id":"a1","type":"Main"})"},
        {"subagent-start", R"({"id":"s1"})", "agent-started", R"({"id":"s1"})"},
        {"subagent-stop", R"({"id":"s1"})", "agent-stopped", R"({"id":"s1"})"},
        {"agent-started", R"({"id":"a1","code":99999999999})", "", ""},
        {"subagent-started", R"({"id":"s1"})", "subagent-started", R"({"id":"s1"})"},
        {"mode-changed", R"({"mode":"auto"})", "mode-changed", R"({"mode":"auto"})"},
        {"monitor", "[1,\"x\"]", "monitor", "[1,\"x\"]"},
        {"has blank", R"({"a":1})", "", ""},
        {"änderung:数据_٣", R"({"a":1})", "änderung:数据_٣", R"({"a":1})"},
        {"fertig😀", R"({"a":1})", "", ""},
        {"text", "null", "", ""},
        {"result", R"({"text":"fertig"})", "claude-result", R"({"text":"fertig"})"},
        {"session-reset", R"({"reason":"stale"})", "session-reset", R"({"reason":"stale"})"},
        {"checkpoint-before", R"({"filePath":5})", "checkpoint-before", R"({"filePath":5})"},
        {"checkpoint-after", R"({"toolId":"x"})", "", ""},
    };
    // A new world for each row keeps the sink's count at zero or one; with a shared one, events
    // and agents of earlier rows would leak into later checks.
    for (const auto& c : cases) {
        BridgeWorld w;
        // Without an open turn, events such as "text" can be dropped as belonging to someone
        // else's turn, and the rows would fail for a reason that has nothing to do with the
        // mapping.
        w.open_turn();
        feed(w, event_line(c.event, c.payload));
        auto events = w.sink.events();
        if (c.ui_name.empty()) {
            EXPECT_TRUE(events.empty()) << c.event << " " << c.payload;
            continue;
        }
        // Stops the test before events[0] is read from an empty list.
        ASSERT_EQ(events.size(), 1u) << c.event;
        EXPECT_EQ(events[0].name, c.ui_name) << c.event;
        // Compares text, so the order of keys matters: the input {"z":1,"a":2} comes out as
        // {"a":2,"z":1}. An expected payload in the table has to be written with sorted keys.
        EXPECT_EQ(events[0].payload.dump(), c.ui_payload) << c.event;
    }
}

TEST(EventNames, LettersAndDigitsOfAnyScriptAndFourMarks) {
    // The accepted marks are "-", ":", "/" and "_"; "." and "+" stand for the rejected ones.
    // Number characters such as "Ⅻ" and "½" count as digits here, a no-break space does not pass
    // as a letter, and broken UTF-8 is refused. The row with a NUL byte gives its length
    // explicitly, because a plain literal would end at the NUL and test the valid name "a".
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"claude-text", true},
        {"plugin:event/x_1", true},
        {"ereignis-ü", true},
        {"事件", true},
        {"حدث_١٢", true},
        {"Ⅻ-½", true},
        {"ǅ", true},
        {"", false},
        {"a b", false},
        {"a.b", false},
        {"a\u00a0b", false},
        {"😀", false},
        {"a+b", false},
        {std::string("a\0b", 3), false},
        {"\xc3", false},
        {"a\xff", false},
        {"\xed\xa0\x80", false},  // an encoded surrogate is not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(velmora::is_valid_event_name(c.name), c.valid) << c.name;
}

TEST(EventMapping, ResponsesAndOtherTypesEmitNothing) {
    BridgeWorld w;
    // The 500 letters make the echoed result longer than the 200 bytes allowed for the log line
    // below, so an unbounded print would be noticed.
    feed(w, R"({"type":"response","id":"req-1","result":{"secret":")" + std::string(500, 's') + "\"}}");
    feed(w, R"({"type":"response","result":1})");
    feed(w, R"({"type":"other","event":"text","payload":{}})");
    feed(w, R"({"type":"event","payload":{}})");
    EXPECT_TRUE(w.sink.events().empty());
    auto lines = w.log.lines();
    // Only the response with an id is printed. The response without one, the unknown type and the
    // event without a name leave no trace in the log either.
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("📬 Response für req-1: {\"secret\":\"sss", 0), 0u);
    EXPECT_LT(lines[0].size(), 200u);  // bounded: the echoed value is not printed whole
}

TEST(EventMapping, UnparsableLinesArePrintedWithAPreview) {
    BridgeWorld w;
    // The text before the first "a" takes 21 bytes, then come 200 letters, two bytes for "ü" and
    // two for the closing characters: 225 bytes but 224 characters. The "ü" thereby shows that the
    // reported column counts bytes. The 100-byte preview ends after 79 of the letters, well before
    // the two-byte character.
    std::string line = R"({"event":"text","x":")" + std::string(200, 'a') + "ü\"}";
    feed(w, line);
    feed(w, R"({"type":"event","type":"event"})");
    auto lines = w.log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "⚠️ Bridge-Nachricht nicht parsbar: missing field `type` at line 1 column " +
                            std::to_string(line.size()) + " — " + line.substr(0, 100));
    // Column 22 is the closing quote of the second "type" key, so the error is raised at the
    // repeated key and not at the end of the line. This line is shorter than 100 bytes and is
    // therefore previewed whole.
    EXPECT_EQ(
        lines[1],
        "⚠️ Bridge-Nachricht nicht parsbar: duplicate field `type` at line 1 column 22 — {\"type\":\"event\",\"type\":\"event\"}");
}

TEST(AgentList, StartsAppendStopsRemoveEveryEntryAndAllStoppedClears) {
    BridgeWorld w;
    feed(w, event_line("agent-started", R"({"id":"a","type":"Main","task":"t"})"));
    feed(w, event_line("subagent-start", R"({"id":"b"})"));
    feed(w, event_line("agent-started", R"({"id":"a"})"));
    // Takes a fresh snapshot under the state lock and releases it on return, so the lock is not
    // held during the next feed. The ordered JSON type keeps the fields in the order they were
    // written, which the expected strings depend on.
    auto agents = [&] {
        std::vector<std::string> out;
        auto g = w.state->lock();
        for (auto& a : g.value()->agents) out.push_back(velmora::OrderedJson(a).dump());
        return out;
    };
    // The list is not keyed by id: a second start of "a" is appended behind "b" and leaves the
    // first entry as it was. A start without a type is listed as "Main", one without a task with
    // an empty task.
    EXPECT_EQ(agents(), (std::vector<std::string>{
                            R"({"id":"a","agent_type":"Main","status":"active","task":"t","tool_calls":0})",
                            R"({"id":"b","agent_type":"Main","status":"active","task":"","tool_calls":0})",
                            R"({"id":"a","agent_type":"Main","status":"active","task":"","tool_calls":0})"}));
    feed(w, event_line("agent-stopped", R"({"id":"a"})"));
    // One stop for "a" takes out both of its entries, three down to one, so only "b" is left.
    EXPECT_EQ(agents().size(), 1u);
    feed(w, event_line("all-stopped", "{}"));
    EXPECT_TRUE(agents().empty());
    EXPECT_TRUE(w.log.has("🤖 Agent gestartet: b"));
    EXPECT_TRUE(w.log.has("⏹️ Alle Agents gestoppt"));
}

TEST(SessionAccounting, ResultAddsToTheActiveSession) {
    BridgeWorld w;
    w.open_turn();
    make_session(w, "s1");
    w.set_setting("active_session_id", "s1");
    feed(w, event_line("result", R"({"session_id":"claude-A","cost":1,"tokens":{"input":10,"output":20}})"));
    // A second result with another session id adds its numbers but does not replace the id:
    // "claude-A" stays. The cost becomes 1 + 0.25 = 1.25. The fractional 12.5 adds nothing to the
    // input tokens, which stay at 10, while the negative output is added as it is: 20 - 3 = 17.
    feed(w, event_line("result", R"({"session_id":"claude-B","cost":0.25,"tokens":{"input":12.5,"output":-3}})"));
    feed(w, event_line("result", R"({"cost":100,"tokens":{"input":1000}})"));  // no session_id: not counted
    auto s = load_session(w, "s1");
    EXPECT_EQ(s.claude_session_id, "claude-A");
    EXPECT_EQ(s.message_count, 2);
    EXPECT_DOUBLE_EQ(s.cost_usd, 1.25);
    EXPECT_EQ(s.token_input, 10);
    EXPECT_EQ(s.token_output, 17);
    // All three results reach the UI, including the one that was not counted.
    EXPECT_EQ(w.sink.named("claude-result").size(), 3u);
}

TEST(SessionAccounting, NothingCountedWithoutAnActiveSession) {
    // The three ways of having no active session: the setting was never written, it is empty, or
    // it names a session that does not exist. In none of them may the result fall back on "s1",
    // the only session stored here.
    for (std::optional<std::string> active :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("missing")}) {
        BridgeWorld w;
        w.open_turn();
        make_session(w, "s1");
        if (active) w.set_setting("active_session_id", *active);
        feed(w, event_line("result", R"({"session_id":"c","cost":1})"));
        EXPECT_EQ(load_session(w, "s1").message_count, 0);
        // The accounting has no say over the display: the UI event goes out although nothing was
        // counted.
        EXPECT_EQ(w.sink.named("claude-result").size(), 1u);
    }
}

TEST(SessionAccounting, SessionResetClearsTheAgentSessionId) {
    BridgeWorld w;
    w.open_turn();
    make_session(w, "s1", "old-claude-id");
    w.set_setting("active_session_id", "s1");
    feed(w, event_line("session-reset", "{}"));
    // The id is removed, not set to an empty string. The session itself stays and can still be
    // loaded.
    EXPECT_FALSE(load_session(w, "s1").claude_session_id);
    EXPECT_TRUE(w.log.has("🧹 Stale claude_session_id geloescht: Some(\"old-claude-id\")"));
    // Resetting again, with no id left to remove, is no error: it prints None as the old value and
    // sends the UI event once more.
    feed(w, event_line("session-reset", "{}"));
    EXPECT_TRUE(w.log.has("🧹 Stale claude_session_id geloescht: None"));
    EXPECT_EQ(w.sink.named("session-reset").size(), 2u);
}

// A failed read and an absent row both come back as nullopt, so callers only learn whether a
// checkpoint could be had.
std::optional<velmora::Checkpoint> checkpoint(BridgeWorld& w, const std::string& tool_id) {
    auto g = w.db->lock();
    auto c = velmora::store::get_checkpoint(g.value().get(), tool_id);
    return c.ok() ? c.value() : std::nullopt;
}

// Built as JSON and not by pasting strings, so that a path with quotes or backslashes is escaped
// before event_line inserts the text unchanged.
std::string cp_payload(const fs::path& file, const std::string& tool_id) {
    return Json{{"filePath", file.string()}, {"toolId", tool_id}, {"tool", "Edit"}}.dump();
}

TEST(Checkpoints, FileEditedBetweenBeforeAndAfterBecomesAFileChange) {
    BridgeWorld w;
    w.open_turn();
    // The checkpoint takes its session id from this setting alone; the test stores no session
    // called "s1".
    w.set_setting("active_session_id", "s1");
    fs::path file = w.dir / "code.txt";
    write_file(file, "alt\n");
    wait_until_at_rest(file);
    feed(w, event_line("checkpoint-before", cp_payload(file, "tool-1")));
    // The write has to fall between the two events. The events carry only the path, and the
    // content is read from disk when each one is handled: "alt\n" at the first, "neu\n" at the
    // second.
    write_file(file, "neu\n");
    feed(w, event_line("checkpoint-after", cp_payload(file, "tool-1")));

    auto cp = checkpoint(w, "tool-1");
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->content_before, "alt\n");
    EXPECT_EQ(cp->content_after, "neu\n");
    EXPECT_EQ(cp->status, "completed");
    EXPECT_EQ(cp->session_id, "s1");
    EXPECT_EQ(cp->tool_name, "Edit");
    auto changes = w.sink.named("file-change");
    ASSERT_EQ(changes.size(), 1u);
    Json expected = {{"contentAfter", "neu\n"},
                     {"contentBefore", "alt\n"},
                     {"filePath", file.string()},
                     {"tool", "Edit"},
                     {"toolId", "tool-1"}};
    EXPECT_EQ(changes[0].payload.dump(), expected.dump());
    EXPECT_EQ(w.sink.named("checkpoint-before").size(), 1u);
    // The size counts the line feed: "alt\n" has 4 bytes.
    EXPECT_TRUE(w.log.has("📸 Checkpoint: " + file.string() + " (4 Bytes)"));
    EXPECT_TRUE(w.log.has("📝 Datei-Aenderung: " + file.string()));

    // A second after for the same id reports again with the same before-content.
    write_file(file, "neuer\n");
    feed(w, event_line("checkpoint-after", cp_payload(file, "tool-1")));
    EXPECT_EQ(w.sink.named("file-change").back().payload["contentBefore"], "alt\n");
    // The status "completed" does not close a checkpoint: a later event for the same tool id
    // overwrites the content after the edit.
    EXPECT_EQ(checkpoint(w, "tool-1")->content_after, "neuer\n");
}

TEST(Checkpoints, MissingFileStoresEmptyUnreadableFileStoresNothing) {
    BridgeWorld w;
    w.open_turn();
    // An empty setting differs from an absent one. Here the checkpoint is stored with an empty
    // session id; in NoActiveSessionSettingStoresNothingButStillEmits, where the setting was never
    // written, nothing is stored.
    w.set_setting("active_session_id", "");
    fs::path missing = w.dir / "neu.txt";
    fs::path binary = w.dir / "bild.bin";
    // The byte 0x89 cannot start a UTF-8 character, so the file can be read but is not text. The
    // directory below covers the other refusal, a path that exists but cannot be read as a file;
    // each has its own warning.
    write_file(binary, std::string("\x89PNG\xff\xfe", 6));
    fs::path directory = w.dir / "ordner";
    fs::create_directory(directory);
    wait_until_at_rest(binary);

    feed(w, event_line("checkpoint-before", cp_payload(missing, "t-missing")));
    feed(w, event_line("checkpoint-before", cp_payload(binary, "t-binary")));
    feed(w, event_line("checkpoint-before", cp_payload(directory, "t-dir")));

    auto cp = checkpoint(w, "t-missing");
    // A file that does not exist yet is a valid state before an edit, so it gets a checkpoint with
    // empty content.
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->content_before, "");
    EXPECT_EQ(cp->session_id, "");
    EXPECT_TRUE(w.log.has("📸 Checkpoint: " + missing.string() + " (0 Bytes)"));
    // Rejecting a change to these would overwrite them with nothing: no checkpoint, a warning.
    EXPECT_FALSE(checkpoint(w, "t-binary"));
    EXPECT_FALSE(checkpoint(w, "t-dir"));
    EXPECT_TRUE(w.log.has("⚠️ Checkpoint übersprungen: " + binary.string() + " ist keine Textdatei"));
    EXPECT_TRUE(w.log.has("⚠️ Checkpoint übersprungen: " + directory.string() + " war nicht lesbar"));
    EXPECT_EQ(w.sink.named("checkpoint-before").size(), 3u);
    // Without a checkpoint the change is not offered for review.
    write_file(binary, "text");
    // The file holds plain text by now, so its content is no longer an obstacle; what holds the
    // change back is that no checkpoint was stored under "t-binary".
    feed(w, event_line("checkpoint-after", cp_payload(binary, "t-binary")));
    EXPECT_TRUE(w.sink.named("file-change").empty());
}

TEST(Checkpoints, NoActiveSessionSettingStoresNothingButStillEmits) {
    BridgeWorld w;
    w.open_turn();
    fs::path file = w.dir / "a.txt";
    write_file(file, "x");
    feed(w, event_line("checkpoint-before", cp_payload(file, "t1")));
    // With no checkpoint under "t1", there is no before-content to report, and this event ends
    // without a file change.
    feed(w, event_line("checkpoint-after", cp_payload(file, "t1")));
    EXPECT_FALSE(checkpoint(w, "t1"));
    EXPECT_EQ(w.sink.named("checkpoint-before").size(), 1u);
    EXPECT_TRUE(w.sink.named("file-change").empty());
}

TEST(Ready, RestoresTheStoredModeAndSendsTheMcpList) {
    // The lines are listed in the order the daemon must receive them: mode, then model, then MCP
    // servers, with ids counting up from req-1. A step with nothing to send uses up no id, so the
    // model is req-2 after a mode but req-1 alone. The mode "solo" is stored, yet no set-mode line
    // is sent for it.
    struct Case {
        std::optional<std::string> mode;
        bool with_mcp;
        std::vector<std::string> lines;
        std::optional<std::string> model = std::nullopt;
    } cases[] = {
        {std::nullopt, false, {}},
        // A stored model goes to the new daemon as the mode does, whatever it is.
        {"experten",
         false,
         {R"({"command":"set-mode","id":"req-1","mode":"experten"})",
          R"({"command":"set-model","id":"req-2","model":"sonnet"})"},
         "sonnet"},
        {std::nullopt, false, {R"({"command":"set-model","id":"req-1","model":"opus"})"}, "opus"},
        {"solo",
         true,
         {R"({"command":"set-mcp-servers","id":"req-1","servers":{"a":{"args":[],"command":"x"},"b":{"type":"sse"}}})"}},
        {"experten",
         true,
         {R"({"command":"set-mode","id":"req-1","mode":"experten"})",
          R"({"command":"set-mcp-servers","id":"req-2","servers":{"a":{"args":[],"command":"x"},"b":{"type":"sse"}}})"}},
    };
    for (const auto& c : cases) {
        BridgeWorld w;
        // Has to be in place before "ready" is fed, since the stored settings are written to the
        // daemon while that event is handled.
        FakeDaemonEnd daemon(*w.state);
        if (c.mode) w.set_setting("agent_mode", *c.mode);
        if (c.model) w.set_setting("claude_model", *c.model);
        if (c.with_mcp)
            write_file(w.dir / ".claude.json",
                       R"({"z":1,"mcpServers":{"b":{"type":"sse"},"a":{"command":"x","args":[]}}})");
        feed(w, event_line("ready", R"({"version":"x"})"));
        ASSERT_EQ(w.sink.events().size(), 1u);
        EXPECT_EQ(w.sink.events()[0].name, "bridge-ready");
        // The UI gets the bare signal; the daemon's version payload is not passed on.
        EXPECT_TRUE(w.sink.events()[0].payload.is_null());
        for (const auto& expected : c.lines) EXPECT_EQ(daemon.read_line(), expected);
        auto g = w.state->lock();
        // Reading the expected lines would not reveal an additional one. The counter does: it must
        // equal the number of lines, which is 0 for the first row.
        EXPECT_EQ(g.value()->request_counter, c.lines.size());
        if (!c.with_mcp) EXPECT_TRUE(w.log.has("ℹ️ Keine MCP-Server in ~/.claude.json konfiguriert"));
        if (c.with_mcp) EXPECT_TRUE(w.log.has("🔌 MCP-Hub: 2 Server gefunden: a, b"));
    }
}

TEST(Ready, NullPayloadIsIgnoredAndMcpErrorsArePrinted) {
    BridgeWorld w;
    // An explicit null payload stops the event before any of the start-up work, so no
    // "bridge-ready" appears.
    feed(w, R"({"type":"event","event":"ready","payload":null})");
    EXPECT_TRUE(w.sink.events().empty());
    write_file(w.dir / ".claude.json", "{kaputt");
    feed(w, event_line("ready", "{}"));
    // The broken file is reported and nothing more. Column 2 is the "k" of "{kaputt", where a
    // quoted key should begin.
    EXPECT_TRUE(w.log.has(
        "⚠️ MCP-Configs senden fehlgeschlagen: ~/.claude.json parsen fehlgeschlagen: key must be a string at line 1 column 2"));
}

TEST(Mcp, ReadRulesForTheUserFile) {
    BridgeWorld w;
    EXPECT_EQ(read_mcp_servers().value(), Json::object());  // no file
    // The second field holds the compact JSON on success and the message on failure. The value
    // under "mcpServers" is not checked for its type, so [1] is returned unchanged. A root that is
    // no object, or one without that key, gives {}. An empty file is an error, although an absent
    // one is not, and invalid UTF-8 already fails at the reading step, before parsing.
    struct Case {
        std::string content, value_or_error;
    } cases[] = {
        {R"({"mcpServers":{"s":{"command":"c"}}})", R"({"s":{"command":"c"}})"},
        {R"({"mcpServers":[1]})", "[1]"},
        {R"([1,2])", "{}"},
        {R"({"other":1})", "{}"},
        {"", "~/.claude.json parsen fehlgeschlagen: EOF while parsing a value at line 1 column 0"},
        {"{\"a\":\xff}", "~/.claude.json lesen fehlgeschlagen: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write_file(w.dir / ".claude.json", c.content);
        auto r = read_mcp_servers();
        EXPECT_EQ(r.ok() ? r.value().dump() : r.error(), c.value_or_error) << c.content;
    }
    ::unsetenv("HOME");
    // Comes last because the cases above find their file through HOME, and unsetting it affects
    // the whole process.
    EXPECT_EQ(read_mcp_servers().error(), "HOME nicht gesetzt");
}

TEST(TurnOwnership, EventsOfATurnThisProgramDidNotStartAreDroppedAndPrinted) {
    BridgeWorld w;
    make_session(w, "s1", "restored-id");
    w.set_setting("active_session_id", "s1");
    fs::path file = w.dir / "datei.txt";
    write_file(file, "inhalt");
    wait_until_at_rest(file);
    // Late events of a turn a crashed predecessor started: none may reach a window or the session,
    // and its own "agent-started" does not change that on a daemon this program only joined. The
    // copy of a file before an edit is kept all the same: without it the edit could not be undone.
    const std::pair<std::string, std::string> late[] = {
        {"agent-started", R"({"id":"a0"})"},
        {"text", R"({"text":"spät"})"},
        {"tool-start", R"({"id":"t1","tool":"Bash"})"},
        {"tool-end", R"({"id":"t1","success":true})"},
        {"checkpoint-before", cp_payload(file, "t1")},
        {"checkpoint-after", cp_payload(file, "t1")},
        {"result", R"({"session_id":"old-id","cost":2,"tokens":{"input":5,"output":5}})"},
        {"session-reset", "{}"},
    };
    auto feed_all = [&] {
        for (const auto& [event, payload] : late) feed(w, event_line(event, payload));
    };
    {
        // The inner scope ends this connection before the next stage sets up its own.
        FakeDaemonEnd joined(*w.state);  // a daemon found running, not started here
        feed_all();
        for (const auto& e : w.sink.events())
            EXPECT_TRUE(e.name == "agent-started" || e.name == "checkpoint-before") << e.name;
        for (const auto& [event, payload] : late) {
            const bool dropped = event != "agent-started" && event != "checkpoint-before";
            // Checks both directions: each dropped event names itself in the log, and the two that
            // are let through must not appear there as dropped.
            EXPECT_EQ(w.log.has("⚠️ Event eines nicht von diesem Programm gestarteten Turns verworfen: " + event),
                      dropped)
                << event;
        }
        auto s = load_session(w, "s1");
        EXPECT_EQ(s.claude_session_id, "restored-id");
        EXPECT_EQ(s.message_count, 0);
        EXPECT_DOUBLE_EQ(s.cost_usd, 0);
        auto kept = checkpoint(w, "t1");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->session_id, "s1");
        EXPECT_EQ(kept->content_before, "inhalt");
        // The copy stays "pending" because "checkpoint-after" was among the dropped events and
        // never completed it.
        EXPECT_EQ(kept->status, "pending");
    }
    // Clears the stage before, so the counts below start from zero.
    w.sink.clear();

    // A turn that begins on a daemon this program started applies its events until it ends.
    FakeDaemonEnd started(*w.state);
    // The flag is part of the connection, so it must be set after the fake daemon has installed
    // one; std::get throws if the state holds another kind of connection.
    std::get<UdsConnection>(w.state->lock().value()->connection).started_here = true;
    feed(w, event_line("agent-started", R"({"id":"a1"})"));
    feed_all();
    EXPECT_EQ(w.sink.named("claude-text").size(), 1u);
    // The same result that was dropped above is now counted, exactly once.
    EXPECT_EQ(load_session(w, "s1").message_count, 1);
    feed(w, event_line("all-stopped", "{}"));
    feed(w, event_line("text", R"({"text":"danach"})"));
    // "all-stopped" closed the turn, so "danach" is dropped and the count stays at 1.
    EXPECT_EQ(w.sink.named("claude-text").size(), 1u);

    // So does the turn of a chat message this program wrote, on any daemon.
    std::get<UdsConnection>(w.state->lock().value()->connection).started_here = false;
    // With started_here switched off again, only this written message can make the turn count as
    // our own. The answer then raises the number of "claude-text" events from 1 to 2.
    ASSERT_TRUE(send_bridge_request(*w.app, "message", "Hallo").ok());
    feed(w, event_line("text", R"({"text":"Antwort"})"));
    EXPECT_EQ(w.sink.named("claude-text").size(), 2u);
}

}  // namespace
