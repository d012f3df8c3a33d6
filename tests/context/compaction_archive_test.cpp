// Compaction archive: the marker-word scan on a fixture conversation, the stored row, the project
// context and full context read back, and the context-failure log.
#include "context/compaction_archive.hpp"
#include "context_fixture.hpp"

namespace velmora {
namespace {

using testing_context::ContextDbTest;

class ArchiveTest : public ContextDbTest {
protected:
    Reply extract(const std::string& session, const Json& messages) {
        return call(&cmd_extract_context_before_compacting,
                    {{"sessionId", session}, {"messagesJson", messages.dump()}});
    }
    // Counts over all sessions. A failing prepare gives -1, which separates a table that does not
    // exist from an empty one, where COUNT(*) still yields one row holding 0.
    int archive_rows() {
        auto conn = db->lock();
        auto stmt = conn->get().prepare("SELECT COUNT(*) FROM compacting_archive");
        if (!stmt || !stmt->step().value()) return -1;
        return static_cast<int>(stmt->int64(0));
    }
};

const Json kConversation = Json::array({
    {{"role", "user"},
     {"content", "Bitte schau dir `src/main.rs` und (docs/plan.md) an.\r\nTODO: Tests ergänzen\nTODO"}},
    {{"role", "assistant"},
     {"content",
      "Entscheidung: SQLite statt JSON-Dateien\n  Ich verwende asio für Timer  \nnehmen ok\n"
      "FIXME: Pfad prüfen\nDatei src/main.rs bleibt, v1.2 und a/b nicht"}},
    {{"role", "user"}, {"content", "Wir nehmen Rust\nverwende keine Makros"}},  // "Wir nehmen Rust" has 15 bytes
    "nur ein Text",
    42,
    {{"role", "user"}, {"content", Json::array({"Entscheidung: versteckt"})}},
    {{"role", "user"},
     {"content",
      "Siehe\xC2\x85"
      "x/y.z\x0B"
      "q/r.s und ./a.txt\u00A0\"b/c.d\""}},
});

TEST_F(ArchiveTest, ExtractsDecisionsTodosAndFilesFromAConversation) {
    ::testing::internal::CaptureStdout();
    const Json r = value(extract("s1", kConversation));
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(r["session_id"], "s1");
    // The roles play no part: user and assistant lines both count. "verwende keine Makros"
    // qualifies because the same message also holds "Wir nehmen"; by itself the word would not be
    // enough.
    EXPECT_EQ(r["decisions"], Json::parse(R"([
        {"topic":"Architektur","decision":"Entscheidung: SQLite statt JSON-Dateien","reason":null},
        {"topic":"Architektur","decision":"Ich verwende asio für Timer","reason":null},
        {"topic":"Architektur","decision":"Wir nehmen Rust","reason":null},
        {"topic":"Architektur","decision":"verwende keine Makros","reason":null}])"))
        << r["decisions"].dump(1);
    EXPECT_EQ(r["open_questions"], Json::parse(R"(["TODO: Tests ergänzen","FIXME: Pfad prüfen"])"));
    // The first mention decides the order, and the second src/main.rs adds nothing, which leaves
    // the 6 files of the log line.
    EXPECT_EQ(r["mentioned_files"], Json::parse(R"(["src/main.rs","docs/plan.md","x/y.z","q/r.s","./a.txt","b/c.d"])"));
    EXPECT_EQ(r["key_insights"], Json::array());
    EXPECT_EQ(r["mentioned_tools"], Json::array());
    EXPECT_NE(out.find("📦 Kontext extrahiert: 4 Entscheidungen, 2 TODOs, 6 Dateien\n"), std::string::npos) << out;

    // The reply's key order, and the row read back as the project context.
    const std::string raw = text(extract("s1", Json::array()));
    EXPECT_EQ(raw.rfind(R"({"session_id":"s1","extracted_at":")", 0), 0u) << raw;
    EXPECT_NE(
        raw.find(
            R"(","decisions":[],"open_questions":[],"key_insights":[],"mentioned_files":[],"mentioned_tools":[]})"),
        std::string::npos);
    // Two extractions for s1 leave two rows: nothing is replaced, and an empty conversation is
    // stored as well.
    EXPECT_EQ(archive_rows(), 2);
}

TEST_F(ArchiveTest, LineLengthLimitsAreInBytesBeforeTrimming) {
    struct Case {
        std::string content;
        std::size_t decisions, todos;
    };
    const Case cases[] = {
        {"Wir nehmen", 0, 0},                             // 10 bytes: too short
        {"Wir nehmen.", 1, 0},                            // 11 bytes
        {"Entscheidung:" + std::string(186, 'x'), 1, 0},  // 199 bytes
        {"Entscheidung:" + std::string(187, 'x'), 0, 0},  // 200 bytes
        {"verwende hier etwas Langes", 0, 0},             // no message marker
        {"TODO", 0, 0},                                   // 4 bytes
        {"TODO x", 0, 1},                                 // 6 bytes
        {"   TODO", 0, 1},                                // 7 bytes before trimming
        {"Entscheidung: TODO später", 1, 1},              // both lists
    };
    for (const auto& c : cases) {
        const Json r = value(extract("s", Json::array({{{"content", c.content}}})));
        EXPECT_EQ(r["decisions"].size(), c.decisions) << c.content;
        EXPECT_EQ(r["open_questions"].size(), c.todos) << c.content;
    }
    const Json trimmed = value(extract("s", Json::array({{{"content", "   TODO"}}})));
    EXPECT_EQ(trimmed["open_questions"][0], "TODO");
}

TEST_F(ArchiveTest, InvalidMessagesJsonStoresNothing) {
    for (const std::string bad : {"{\"a\":1}", "kein json", ""}) {
        auto r = call(&cmd_extract_context_before_compacting, {{"sessionId", "s"}, {"messagesJson", bad}});
        EXPECT_FALSE(r.ok()) << bad;
    }
    auto r = call(&cmd_extract_context_before_compacting, {{"sessionId", "s"}, {"messagesJson", "[1,"}});
    // The three characters "[1," are read, and the missing rest is reported one column further, at
    // 4.
    EXPECT_NE(r.text().find("line 1, column 4"), std::string::npos) << r.text();
    EXPECT_EQ(archive_rows(), -1);  // the table was never created
}

TEST_F(ArchiveTest, FailedArchiveInsertStillRepliesTheExtraction) {
    // A table of another shape under the archive's name: the batch leaves it, the insert fails.
    exec("CREATE TABLE compacting_archive (x TEXT)");
    const Json r = value(extract("s", Json::array({{{"content", "TODO: weiter"}}})));
    EXPECT_EQ(r["open_questions"], Json::array({"TODO: weiter"}));
    // 0 and not -1: the foreign table is still there, neither dropped nor filled, while the caller
    // got its result.
    EXPECT_EQ(archive_rows(), 0);
}

TEST_F(ArchiveTest, ProjectContextFromTheNewestRow) {
    EXPECT_EQ(text(call(&cmd_get_project_context, {{"sessionId", "s1"}})),
              R"({"claude_md_summary":null,"decisions":[],"open_todos":[],"key_insights":[]})");
    value(extract("s1", Json::array({{{"content", "Entscheidung: erstes Archiv"}}})));
    // The year 9999 makes this row newer than the one just extracted, whose decision must not
    // appear below. The second decision has no reason and reads as null; the damaged last column
    // does not disturb the reply.
    exec(
        "INSERT INTO compacting_archive VALUES ('n', 's1', '9999-01-01T00:00:00+00:00', "
        "'[{\"topic\":\"T\",\"decision\":\"D\",\"reason\":\"weil\"},{\"topic\":\"U\",\"decision\":\"E\"}]', "
        "'[\"offen\"]', '[\"Einsicht\"]', NULL, 'kaputt')");
    // Each list is damaged differently: a decision without its text, a number where a string
    // belongs, and no JSON at all.
    exec(
        "INSERT INTO compacting_archive VALUES ('o', 's2', '9999-01-01T00:00:00+00:00', "
        "'[{\"topic\":\"T\"}]', '[1]', 'kein json', '[]', '[]')");
    EXPECT_EQ(text(call(&cmd_get_project_context, {{"sessionId", "s1"}})),
              R"({"claude_md_summary":null,"decisions":[{"topic":"T","decision":"D","reason":"weil"},)"
              R"({"topic":"U","decision":"E","reason":null}],"open_todos":["offen"],"key_insights":["Einsicht"]})");
    // Unreadable list columns read as empty lists.
    EXPECT_EQ(text(call(&cmd_get_project_context, {{"sessionId", "s2"}})),
              R"({"claude_md_summary":null,"decisions":[],"open_todos":[],"key_insights":[]})");

    EXPECT_EQ(value(call(&cmd_get_full_context, {{"sessionId", "s1"}})),
              "<project-context>\n**Getroffene Entscheidungen:**\n\n- T: D (weil)\n\n- U: E\n\n"
              "**Offene TODOs:**\n\n- [ ] offen\n\n**Wichtige Erkenntnisse:**\n\n- Einsicht\n</project-context>");
    ASSERT_TRUE(call(&cmd_set_sticky_context, {{"key", "rule:x"}, {"value", "R"}}).ok());
    // Sticky entries belong to no session, so s2 gets the rule too; its empty project context
    // leaves no tags behind.
    EXPECT_EQ(value(call(&cmd_get_full_context, {{"sessionId", "s2"}})),
              "<critical-context>\n**Kritische Regeln:**\n- R\n</critical-context>");
    EXPECT_EQ(value(call(&cmd_get_full_context, {{"sessionId", "s1"}})),
              "<critical-context>\n**Kritische Regeln:**\n- R\n</critical-context>\n\n<project-context>\n"
              "**Getroffene Entscheidungen:**\n\n- T: D (weil)\n\n- U: E\n\n**Offene TODOs:**\n\n- [ ] offen\n\n"
              "**Wichtige Erkenntnisse:**\n\n- Einsicht\n</project-context>");
}

TEST_F(ArchiveTest, FullContextEmptyAndFailing) {
    EXPECT_EQ(value(call(&cmd_get_full_context, {{"sessionId", nullptr}})), "");
    EXPECT_EQ(value(call(&cmd_get_full_context)), "");
    // The text 'x' lands in the priority column. Unlike a damaged archive list, this fails the
    // whole command.
    exec("INSERT INTO sticky_context VALUES ('k', 'v', 'x', 't')");
    EXPECT_FALSE(call(&cmd_get_full_context, {{"sessionId", "s"}}).ok());
}

TEST_F(ArchiveTest, LogsContextFailures) {
    ::testing::internal::CaptureStdout();
    auto r = call(&cmd_log_context_failure,
                  {{"sessionId", "s"}, {"contextType", "sticky"}, {"expected", "A"}, {"actual", "B"}});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(text(r), "null");
    EXPECT_NE(out.find("⚠️ Context-Failure geloggt: sticky (erwartet: A, tatsächlich: B)\n"), std::string::npos);
    auto conn = db->lock();
    auto stmt = conn->get().prepare(
        "SELECT session_id, context_type, expected, actual, resolved, length(id) FROM context_failures");
    ASSERT_TRUE(stmt->step().value());
    EXPECT_EQ(stmt->text(0) + stmt->text(1) + stmt->text(2) + stmt->text(3), "sstickyAB");
    EXPECT_EQ(stmt->int64(4), 0);
    EXPECT_EQ(stmt->int64(5), 36);
}

}  // namespace
}  // namespace velmora
