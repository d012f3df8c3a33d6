// Sticky rows: set/list/remove through the commands, the structured record, the rendered block,
// and the row the project switch writes.
#include "context/sticky_context.hpp"
#include "context_fixture.hpp"
#include "db/context_schema.hpp"
#include "db/project_commands.hpp"

namespace velmora {
namespace {

using testing_context::ContextDbTest;
using context::render_critical_context;
using context::StickyEntry;
using context::structure_sticky_rows;

// Writes sticky rows through the command, so the tests below cover the path from argument to
// listed or structured result.
class StickyTest : public ContextDbTest {
protected:
    // Without a priority the key is left out of the arguments, so the default of the command
    // applies. The helper returns void because ASSERT_TRUE leaves the function with a plain
    // return.
    void set(const std::string& key, const std::string& value, std::optional<int> priority = std::nullopt) {
        Json args = {{"key", key}, {"value", value}};
        if (priority) args["priority"] = *priority;
        auto r = call(&cmd_set_sticky_context, args);
        ASSERT_TRUE(r.ok()) << r.text();
        EXPECT_EQ(r.text(), "null");
    }
};

TEST_F(StickyTest, SetListRemoveByPriority) {
    // This first listing also creates the table, which the delete command does not do for itself.
    EXPECT_EQ(text(call(&cmd_list_sticky_context)), "[]");
    ::testing::internal::CaptureStdout();
    set("rule:b", "zwei", 3);
    set("user_info", "Ich", 1);
    set("other", "x");  // default priority 2
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Searched for, not compared whole, because the capture holds the output of all three calls.
    EXPECT_NE(out.find("📌 Sticky Context gesetzt: rule:b\n"), std::string::npos) << out;
    // Rows are sorted by ascending priority, not by time of writing, and each is an array of key,
    // value and priority.
    EXPECT_EQ(text(call(&cmd_list_sticky_context)), R"([["user_info","Ich",1],["other","x",2],["rule:b","zwei",3]])");

    // Replacing a key replaces value, priority and stamp.
    set("user_info", "Neu", 5);
    // With priority 5 the row moves from first to last, and its key still occurs just once.
    EXPECT_EQ(text(call(&cmd_list_sticky_context)), R"([["other","x",2],["rule:b","zwei",3],["user_info","Neu",5]])");
    {
        // The lock is held only inside this block, so the commands after it can reach the database
        // again.
        auto conn = db->lock();
        auto stmt = conn->get().prepare("SELECT updated_at FROM sticky_context WHERE key = 'user_info'");
        ASSERT_TRUE(stmt->step().value());
        // Local RFC 3339 with a numeric offset, e.g. 2026-12-17T06:15:17.010242005+01:00.
        const std::string stamp = stmt->text(0);
        // 25 characters are the shortest accepted form, 19 for date and time plus 6 for the
        // offset. The assertion also guards the fixed positions read below.
        ASSERT_GE(stamp.size(), 25u);
        EXPECT_EQ(stamp[10], 'T') << stamp;
        // An offset such as +01:00 takes the last six characters, so its sign stands there; a
        // stamp ending in `Z` would fail.
        EXPECT_TRUE(stamp[stamp.size() - 6] == '+' || stamp[stamp.size() - 6] == '-') << stamp;
    }

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(text(call(&cmd_remove_sticky_context, {{"key", "other"}})), "null");
    // A missing key is answered with null and reported as removed, just like an existing one.
    EXPECT_EQ(text(call(&cmd_remove_sticky_context, {{"key", "missing"}})), "null");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("🗑️ Sticky Context entfernt: missing"),
              std::string::npos);
    EXPECT_EQ(value(call(&cmd_list_sticky_context)).size(), 2u);
}

TEST_F(StickyTest, RemoveOnFreshDatabaseRepliesTheDatabaseError) {
    // No schema batch before the delete: the missing table is the caller's error.
    auto r = call(&cmd_remove_sticky_context, {{"key", "x"}});
    EXPECT_FALSE(r.ok());
    // The text is SQLite's own message, passed on without a prefix.
    EXPECT_EQ(r.text(), "no such table: sticky_context");
}

TEST_F(StickyTest, UnreadableRowFailsTheListing) {
    // The insert below needs the table. The lock lasts only for this statement, so it is free
    // again when the row is written.
    ensure_context_schema(db->lock()->get());
    // The table accepts a NULL priority, but the reader needs a number, and the error names that
    // column.
    exec("INSERT INTO sticky_context (key, value, priority, updated_at) VALUES ('k', 'v', NULL, 'x')");
    auto r = call(&cmd_list_sticky_context);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text().find("priority"), std::string::npos) << r.text();
    // The structured record is built from the same rows, so one unreadable row fails it as well.
    EXPECT_FALSE(call(&cmd_get_sticky_context).ok());
}

TEST_F(StickyTest, StructuredRecordFollowsKeyPrefixes) {
    EXPECT_EQ(text(call(&cmd_get_sticky_context)),
              R"({"user_info":null,"active_credentials":[],"current_project":null,"critical_rules":[]})");
    set("user_info", "Entwickler", 1);
    set("user_info_extra", "ignoriert", 1);
    set("rule", "ohne Doppelpunkt", 1);
    set("cred:db", R"({"name":"DB","host":"localhost","db_or_path":"app","extra":1})", 1);
    set("cred:nohost", R"({"name":"X"})", 1);
    set("cred:badtype", R"({"name":"X","host":"h","db_or_path":5})", 1);
    set("project:alt", R"({"id":"p1","name":"Alt","current_phase":"Design"})", 1);
    set("project:current", R"({"id":"p2","name":"Neu","working_dir":"/w"})", 10);
    set("project:broken", "kein json", 11);
    set("rule:1", "Keine Force-Pushes", 4);
    // Only the exact key `user_info` and the prefixes `cred:`, `project:` and `rule:` count, so
    // `user_info_extra` and the bare `rule` drop out. Credentials without a host or with a wrong
    // type are skipped, and unknown members such as `extra` are not carried over. Rows arrive by
    // priority and a later project replaces an earlier one: 10 beats 1, while the unparsable row
    // at 11 leaves p2 in place.
    EXPECT_EQ(
        text(call(&cmd_get_sticky_context)),
        R"({"user_info":"Entwickler","active_credentials":[{"name":"DB","host":"localhost","db_or_path":"app","inject_pattern":null}],)"
        R"("current_project":{"id":"p2","name":"Neu","current_phase":null,"working_dir":"/w"},"critical_rules":["Keine Force-Pushes"]})");
    // The unparsable credential is still listed, so it can be removed.
    EXPECT_EQ(value(call(&cmd_list_sticky_context)).size(), 10u);
}

TEST(StickyRecords, TextNestedPastTheLimitIsNoRecord) {
    // Row values are page text; a deep value must neither crash the reader nor count.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // A parser that recursed once per level would exhaust its stack at a million levels.
    const std::string deep = nested(1'000'000);
    EXPECT_FALSE(context::CredentialHint::parse(R"({"name":"DB","host":"h","extra":)" + deep + "}"));
    EXPECT_FALSE(context::ProjectInfo::parse(R"({"id":"p","name":"P","extra":)" + deep + "}"));
    // The enclosing object is a level too: 128 arrays inside it make 129 and are refused, 127 make
    // 128 and pass. The depth counts even under a member that the record does not use.
    EXPECT_FALSE(context::CredentialHint::parse(R"({"name":"DB","host":"h","extra":)" + nested(128) + "}"));
    EXPECT_TRUE(context::CredentialHint::parse(R"({"name":"DB","host":"h","extra":)" + nested(127) + "}"));
}

TEST(StickyRender, GoldenBlock) {
    // One row of each kind. The credential has an `inject_pattern`, which must not show up in the
    // rendered block.
    const std::vector<StickyEntry> rows = {
        {"user_info", "Jan, Backend-Entwickler", 1},
        {"project:x", R"({"id":"p","name":"Velmora"})", 2},
        {"cred:db", R"({"name":"MariaDB","host":"db.local","db_or_path":"app_db","inject_pattern":"secret"})", 3},
        {"rule:1", "Niemals main direkt ändern", 4},
    };
    // A project without a phase is shown with `unbekannt`, and there is no directory line because
    // the row has none. The block ends without a newline.
    EXPECT_EQ(render_critical_context(structure_sticky_rows(rows)),
              "<critical-context>\n"
              "**User:** Jan, Backend-Entwickler\n"
              "**Projekt:** Velmora (Phase: unbekannt)\n"
              "**Verfügbare Zugänge (NICHT nachfragen!):**\n"
              "- MariaDB: db.local / app_db\n"
              "**Kritische Regeln:**\n"
              "- Niemals main direkt ändern\n"
              "</critical-context>");
}

TEST(StickyRender, OptionalPartsAndEmpty) {
    struct Case {
        std::vector<StickyEntry> rows;
        std::string expected;
    };
    // When no row yields content the result is an empty text, without the surrounding tags; `{}`
    // is no credential because it lacks name and host. A credential without `db_or_path` loses the
    // separator as well: `- SSH: server`.
    const Case cases[] = {
        {{}, ""},
        {{{"misc", "x", 1}, {"cred:bad", "{}", 1}}, ""},
        {{{"project:a", R"({"id":"1","name":"P","current_phase":"Test","working_dir":"/src"})", 1}},
         "<critical-context>\n**Projekt:** P (Phase: Test)\n**Arbeitsverzeichnis:** /src\n</critical-context>"},
        {{{"cred:a", R"({"name":"SSH","host":"server"})", 1}},
         "<critical-context>\n**Verfügbare Zugänge (NICHT nachfragen!):**\n- SSH: server\n</critical-context>"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_critical_context(structure_sticky_rows(c.rows)), c.expected);
}

TEST_F(StickyTest, ProjectSwitchRowRendersPhaseUnknownAndDirectory) {
    // The project switch writes its row after the schema batch ran once (here: through a listing).
    ASSERT_TRUE(call(&cmd_list_sticky_context).ok());
    exec(
        "INSERT INTO projects (id, name, working_dir, last_used, created_at, session_count) "
        "VALUES ('p7', 'Werkbank', '/home/u/werkbank', 'x', 'x', 0)");
    ASSERT_TRUE(call(&cmd_switch_project, {{"projectId", "p7"}}, "switch_project").ok());
    auto rows = value(call(&cmd_list_sticky_context));
    // The switch leaves exactly one sticky row, so the full context below can come from nowhere
    // else.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "project:current");
    // The same priority that the structured-record test gives its `project:current` row, which
    // lets it win over projects with lower numbers.
    EXPECT_EQ(rows[0][2], 10);
    auto full = call(&cmd_get_full_context, {{"sessionId", nullptr}});
    // The project has no phase, so the placeholder appears. With a null session the reply is the
    // critical block alone.
    EXPECT_EQ(value(full),
              "<critical-context>\n**Projekt:** Werkbank (Phase: unbekannt)\n"
              "**Arbeitsverzeichnis:** /home/u/werkbank\n</critical-context>");
}

}  // namespace
}  // namespace velmora
