// Hint lookups, tool hints and automatic error patterns against the real server.
#include "command_support.hpp"
#include "kb_server.hpp"
#include "knowledge/error_patterns.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace velmora {
namespace {

using kbtest::FixtureRow;
using kbtest::run_command;
using kbtest::StdoutCapture;
using namespace knowledge;

// Runs the hint lookups and automatic error patterns against a live MariaDB server, partly by
// direct calls and partly through the JSON commands. A test inserts rows, asks for hints by
// message, session or tool, and compares the returned text and often the captured stdout. The
// per-message path depends on a session topic that persists between calls (shown ids, message
// count, project), and session hints depend on a shared cache, so the order of calls inside a test
// matters. Expected counts and log lines start from an empty table, topic and cache.
class MariaDbHints : public kbtest::MariaDbFixture {
protected:
    HintLookupConfig hint_cfg() { return hint_config_from_env(); }
    // GoogleTest builds a new fixture object for each test, so this context is shared by the
    // commands of one test but not between tests.
    AppContext app;
};

// Lookups happen on messages 1, 4 and 7 only. With five matching rows and at most three per
// lookup, they yield 3, then 2, then 0 entries, because rows already shown are left out.
TEST_F(MariaDbHints, PerMessageScheduleShowsThreeNewEntriesAtATime) {
    const char* names[] = {"eins", "zwei", "drei", "vier", "fünf"};
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) {
        std::optional<std::string> tags;
        if (i == 0) tags = "docker";
        // Row 0 has a tag, row 2 an empty string and the others no value. In the expected blocks
        // only row 0 gets a "Tags:" line, so empty and absent tags are treated alike.
        if (i == 2) tags = "";
        // Priorities 1 to 5 follow insertion order, and a lower number is shown first, so ids[0]
        // to ids[2] make up the first block.
        ids.push_back(insert({.category = "docker",
                              .title = std::string("Docker ") + names[i],
                              .content = std::string("Inhalt ") + names[i],
                              .tags = tags,
                              .priority = 1 + i}));
    }
    const auto cfg = hint_cfg();
    // The count in the heading is the number of entries in this block (3), not the five rows that
    // match.
    const std::string block1 = "<knowledge-hints>\nRelevante KB-Einträge (3 Treffer):\n\n**#" + std::to_string(ids[0]) +
                               "** [docker] Docker eins\nInhalt eins\nTags: docker\n\n**#" + std::to_string(ids[1]) +
                               "** [docker] Docker zwei\nInhalt zwei\n\n**#" + std::to_string(ids[2]) +
                               "** [docker] Docker drei\nInhalt drei\n</knowledge-hints>";
    {
        StdoutCapture out;
        EXPECT_EQ(smart_hints_for_message("Docker Frage", std::string("CTX"), cfg), "CTX\n\n" + block1);
        // The size is in bytes, so the "ä" of "Einträge" counts as two. It covers the block alone,
        // without "CTX" and the blank line that joins them.
        const std::string n = std::to_string(block1.size());
        EXPECT_EQ(out.take(), "🔍 Smart Hints v2 für 'docker frage': 3 Treffer, " + n +
                                  " Bytes\n💡 KB-Hints an Context angehängt (~" + n + " Bytes)\n");
    }
    {
        StdoutCapture out;
        // Between lookups the context comes back as it was given: absent stays absent and "C"
        // stays "C". The calls still advance the message counter.
        EXPECT_EQ(smart_hints_for_message("Docker Frage", std::nullopt, cfg), std::nullopt);  // message 2
        EXPECT_EQ(smart_hints_for_message("Docker Frage", std::string("C"), cfg), "C");       // message 3
        EXPECT_EQ(out.take(), "");
    }
    // Message 4: the two entries not shown yet, as the whole context when it was empty.
    EXPECT_EQ(smart_hints_for_message("Docker Frage", std::string(""), cfg),
              "<knowledge-hints>\nRelevante KB-Einträge (2 Treffer):\n\n**#" + std::to_string(ids[3]) +
                  "** [docker] Docker vier\nInhalt vier\n\n**#" + std::to_string(ids[4]) +
                  "** [docker] Docker fünf\nInhalt fünf\n</knowledge-hints>");
    // Messages 5 and 6 only move the counter on, so that the next call falls on a lookup again.
    smart_hints_for_message("Docker Frage", std::nullopt, cfg);
    smart_hints_for_message("Docker Frage", std::nullopt, cfg);
    {
        // Message 7: every row was shown before: nothing added, nothing printed.
        StdoutCapture out;
        // This message is due for a lookup, so the missing context comes from excluding the five
        // shown rows and not from the schedule.
        EXPECT_EQ(smart_hints_for_message("Docker Frage", std::nullopt, cfg), std::nullopt);
        EXPECT_EQ(out.take(), "");
    }
    // Seven identical messages leave just the two keywords "docker" and "frage", since a repeated
    // keyword is stored once. Shown is 3 + 2 = 5.
    EXPECT_EQ(kb_session_status(), "Keywords: 2 | Shown: 5 | Messages: 7 | Project: none");
}

// The nixos row has priority 4 and the general one priority 1, yet the nixos row must come first:
// belonging to the message's project outweighs priority.
TEST_F(MariaDbHints, ProjectMessagePrefersTaggedRowsAndTheServerCutsThePreview) {
    insert({.category = "docker",
            .title = "Docker allgemein",
            .content = "Docker Hinweise",
            .tags = "docker",
            .priority = 1});
    // The preview limit counts characters, not bytes: 299 times "a" plus "ä" makes 300 characters
    // in 301 bytes. The rest is dropped without an ellipsis.
    const std::string long_content = std::string(299, 'a') + "äöü Docker Ende";
    const auto nix = insert({.category = "nixos",
                             .title = "Docker unter NixOS",
                             .content = long_content,
                             .tags = "nixos,docker",
                             .priority = 4});
    StdoutCapture out;
    auto ctx = smart_hints_for_message("nixos docker Problem", std::nullopt, hint_cfg());
    const std::string printed = out.take();
    // Must be fatal, because the next check dereferences ctx.
    ASSERT_TRUE(ctx.has_value()) << printed;
    // Finding the text at position 0 with rfind tests for a prefix. It fixes the first entry
    // completely and then only the start of a second one.
    EXPECT_EQ(ctx->rfind("<knowledge-hints>\nRelevante KB-Einträge (2 Treffer):\n\n**#" + std::to_string(nix) +
                             "** [nixos] Docker unter NixOS\n" + std::string(299, 'a') + "ä\nTags: nixos,docker\n\n**#",
                         0),
              0u)
        << *ctx;
    // The first project named counts as a change from None. "nixos" appears twice in the query
    // because the project is appended to the message's own keywords.
    EXPECT_EQ(printed.rfind("🔀 Projekt-Wechsel erkannt: None → nixos — Reset Hints\n"
                            "🔍 Smart Hints v2 für 'nixos docker problem nixos': 2 Treffer",
                            0),
              0u)
        << printed;
}

TEST_F(MariaDbHints, SessionHintsAreCachedForAMinuteEmptyResultsToo) {
    {
        StdoutCapture out;
        // Passes the same cache that the commands use, so this empty result can be answered from
        // it by the command below.
        auto r = fetch_session_hints(std::nullopt, hint_cfg(), hint_cache());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), "");
        EXPECT_EQ(out.take(),
                  "📋 Proaktive KB-Abfrage: 'fehler workaround aktiv'\n"
                  "🔍 KB-Hints für 'fehler workaround aktiv': keine Treffer\n");
    }
    // This row matches the words of the default query, so the empty answer that follows can only
    // come from the cache. A JSON null project gives the same query as no project.
    insert({.category = "fehler", .title = "Workaround für Fehler", .content = "Neu starten", .tags = "fehler"});
    {
        StdoutCapture out;
        EXPECT_EQ(run_command(app, "get_session_hints", &cmd_get_session_hints, R"({"projectName":null})").text(),
                  "\"\"");
        EXPECT_EQ(out.take(),
                  "📋 Proaktive KB-Abfrage: 'fehler workaround aktiv'\n⚡ KB-Cache HIT für 'fehler workaround aktiv'\n");
    }

    // A project containing "claude" (any case) adds the program's own words; the block is cached.
    StdoutCapture out;
    auto first = run_command(app, "get_session_hints", &cmd_get_session_hints, R"({"projectName":"My-Claude-Tool"})");
    ASSERT_TRUE(first.ok()) << first.text();
    const std::string block = Json::parse(first.text());
    EXPECT_NE(block.find("[fehler] Workaround für Fehler\nNeu starten\nTags: fehler\n</knowledge-hints>"),
              std::string::npos);
    // Another matching row that must stay invisible for now: the second call has to return the
    // first text unchanged.
    insert({.category = "fehler", .title = "Zweiter Workaround", .content = "fehler", .priority = 1});
    EXPECT_EQ(
        run_command(app, "get_session_hints", &cmd_get_session_hints, R"({"projectName":"My-Claude-Tool"})").text(),
        first.text());
    // Log lines after the first show at most 40 characters of the query, so "workaround aktiv" is
    // cut to "work" here, while the 23-character default query stays whole. The byte count is that
    // of the decoded block, not of its JSON form.
    EXPECT_EQ(out.take(),
              "📋 Proaktive KB-Abfrage: 'My-Claude-Tool velmora tauri fehler workaround aktiv'\n"
              "🔍 KB-Hints für 'My-Claude-Tool velmora tauri fehler work': 1 Treffer, " +
                  std::to_string(block.size()) +
                  " Bytes (cached)\n"
                  "📋 Proaktive KB-Abfrage: 'My-Claude-Tool velmora tauri fehler workaround aktiv'\n"
                  "⚡ KB-Cache HIT für 'My-Claude-Tool velmora tauri fehler work'\n");

    // After invalidating, the server is asked again and the new entry appears first.
    EXPECT_EQ(run_command(app, "invalidate_kb_cache", &cmd_invalidate_kb_cache).text(),
              "\"2 Cache-Eintraege geloescht\"");
    // The two entries just removed were the empty default result and this project's block.
    const std::string again = Json::parse(
        run_command(app, "get_session_hints", &cmd_get_session_hints, R"({"projectName":"My-Claude-Tool"})").text());
    EXPECT_NE(again.find("Relevante KB-Einträge (2 Treffer):\n\n**#"), std::string::npos);
    // A missing "Zweiter Workaround" would give npos, the largest value, and fail here. The count
    // of 2 checked above covers the other title.
    EXPECT_LT(again.find("Zweiter Workaround"), again.find("Workaround für Fehler"));
}

// The same failure has two outcomes: message hints and session start print it and carry on with
// the context they had or an empty string, while the commands return it as their error text.
TEST_F(MariaDbHints, StatementFailuresAreReportedWhereEachCallerSays) {
    // Renaming makes every statement on the table fail while its rows are kept. All results are
    // collected first and the name is restored before the first expectation on them, so a failed
    // check cannot leave the table renamed.
    ASSERT_TRUE(admin.execute("RENAME TABLE knowledge TO knowledge_weg").ok());
    const std::string missing = "Table 'claude.knowledge' doesn't exist";
    StdoutCapture out;
    const auto ctx = smart_hints_for_message("Docker", std::string("CTX"), hint_cfg());
    auto session = run_command(app, "get_session_hints", &cmd_get_session_hints);
    const std::string start = session_start_hints(std::string("velmora"));
    auto search = run_command(app, "search_knowledge", &cmd_search_knowledge, R"({"query":"x"})");
    auto pattern = run_command(app, "auto_save_error_pattern", &cmd_auto_save_error_pattern,
                               R"({"errorHash":"h","errorMessage":"m","tool":"Bash","occurrenceCount":3})");
    const std::string printed = out.take();
    ASSERT_TRUE(admin.execute("RENAME TABLE knowledge_weg TO knowledge").ok());

    EXPECT_EQ(ctx, "CTX");
    EXPECT_FALSE(session.ok());
    EXPECT_EQ(session.text(), missing);
    EXPECT_EQ(start, "");
    EXPECT_EQ(search.text(), missing);
    EXPECT_FALSE(pattern.ok());
    EXPECT_EQ(pattern.text(), missing);
    EXPECT_EQ(hint_cache().size(), 0u);  // failures are not cached
    // Only the two callers that ignore the error print it. The session command prints just its
    // query line, and search and pattern print nothing.
    EXPECT_EQ(printed, "⚠️ KB-Hints Fehler (ignoriert): " + missing +
                           "\n📋 Proaktive KB-Abfrage: 'fehler workaround aktiv'\n"
                           "📋 Proaktive KB-Abfrage: 'velmora fehler workaround aktiv'\n"
                           "⚠️ Proaktive Hints Fehler (ignoriert): " +
                           missing + "\n");
}

// Order is by priority, lowest number first, then by newest update, cut to three: Workspace (1),
// Tipps (2, second 05), Build (2, second 01). The Bash row with priority 4 falls behind the limit.
TEST_F(MariaDbHints, ToolHintsTakeTheThreeBestActiveMatches) {
    insert({.category = "rust",
            .title = "Cargo Build",
            .content = "cargo build",
            .tags = "rust,cargo",
            .priority = 2,
            .updated_at = "2025-01-01 10:00:01"});
    insert({.category = "rust",
            .title = "Rust Tipps",
            .content = "rust",
            .priority = 2,
            .updated_at = "2025-01-01 10:00:05"});
    insert({.category = "shell", .title = "Bash Grundlagen", .content = "bash", .priority = 4});
    insert({.category = "rust", .title = "Cargo Workspace", .content = "cargo", .priority = 1});
    // With priority 1 this row would rank near the top if archived entries were not filtered out.
    insert({.category = "rust", .title = "cargo alt", .content = "cargo", .priority = 1, .status = "archived"});

    StdoutCapture out;
    auto hints = run_command(app, "get_tool_hints", &cmd_get_tool_hints, R"({"tool":"Bash","command":"cargo build"})");
    ASSERT_TRUE(hints.ok()) << hints.text();
    auto list = Json::parse(hints.text());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["title"], "Cargo Workspace");
    EXPECT_EQ(list[1]["title"], "Rust Tipps");
    EXPECT_EQ(list[2]["title"], "Cargo Build");
    auto text =
        run_command(app, "format_tool_hints", &cmd_format_tool_hints, R"({"tool":"Bash","command":"cargo build"})");
    EXPECT_EQ(Json::parse(text.text()),
              "<knowledge-hints>\nRelevante Informationen für Bash:\n\n**Cargo Workspace** (rust)\ncargo\n\n"
              "**Rust Tipps** (rust)\nrust\n\n**Cargo Build** (rust)\ncargo build\n</knowledge-hints>");
    // For Grep the command is not searched: the search text is "Grep" alone, which no inserted row
    // contains. The list form is then an empty array and the text form an empty string.
    EXPECT_EQ(run_command(app, "get_tool_hints", &cmd_get_tool_hints, R"({"tool":"Grep","command":"cargo"})").text(),
              "[]");
    EXPECT_EQ(run_command(app, "format_tool_hints", &cmd_format_tool_hints, R"({"tool":"Grep"})").text(), "\"\"");
    const std::string line =
        "💡 3 Wissens-Hints geladen für Tool 'Bash': [\"Cargo Workspace\", \"Rust Tipps\", \"Cargo Build\"]\n";
    // Each of the two Bash calls prints the line once; the Grep calls, having no hits, print
    // nothing.
    EXPECT_EQ(out.take(), line + line);
}

TEST_F(MariaDbHints, AutoPatternCreatesThenExtendsTheEntry) {
    // The JSON stops before the count, so each call completes it with its own number and the
    // closing brace.
    const std::string args =
        R"({"errorHash":"abc_123","errorMessage":"npm ERR! missing script: build","tool":"Bash","occurrenceCount":)";
    StdoutCapture out;
    auto created = run_command(app, "auto_save_error_pattern", &cmd_auto_save_error_pattern, args + "3}");
    ASSERT_TRUE(created.ok()) << created.text();
    // The command returns a bare number, which can be put straight into the JSON of the next
    // request.
    const std::string id = created.text();
    auto entry = Json::parse(run_command(app, "get_knowledge", &cmd_get_knowledge, "{\"id\":" + id + "}").text());
    EXPECT_EQ(entry["category"], "fehler");
    EXPECT_EQ(entry["title"], "Auto-Pattern: npm ERR! missing script: build Fehler in Bash");
    // The tool name is lower-cased and the hash is stored as a tag of its own.
    EXPECT_EQ(entry["tags"], "auto-pattern,fehler,bash,abc_123");
    EXPECT_EQ(entry["priority"], 2);
    EXPECT_EQ(entry["source"], "auto-pattern");
    const std::string body =
        "## Automatisch erkanntes Fehler-Pattern\n\n**Tool:** Bash\n**Häufigkeit:** 3x aufgetreten\n"
        "**Fehlermeldung:**\n```\nnpm ERR! missing script: build\n```\n\n**Hash:** `abc_123`\n\n"
        "> Dieses Pattern wurde automatisch erstellt nachdem der Fehler 3x aufgetreten ist.\n"
        "> Bitte Lösung/Workaround ergänzen.";
    EXPECT_EQ(entry["content"], body);

    // The same hash with a higher count must find the stored entry and return its id instead of
    // creating another.
    for (int count : {4, 5}) {
        auto again = run_command(app, "auto_save_error_pattern", &cmd_auto_save_error_pattern,
                                 args + std::to_string(count) + "}");
        EXPECT_EQ(again.text(), id);
    }
    auto extended = Json::parse(run_command(app, "get_knowledge", &cmd_get_knowledge, "{\"id\":" + id + "}").text());
    const std::string stamp = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}";
    // The time of each update is not known, so only its shape is matched. [\s\S] is used because
    // "." does not match a newline, and regex_match covers the whole content, so nothing may
    // follow the second note.
    EXPECT_TRUE(std::regex_match(extended["content"].get<std::string>(),
                                 std::regex("([\\s\\S]*)\n\n---\nWeiteres Auftreten: " + stamp +
                                            " \\(4x gesamt\\)\n\n---\n"
                                            "Weiteres Auftreten: " +
                                            stamp + " \\(5x gesamt\\)")))
        << extended["content"];
    // The original body stays in front unchanged, still saying 3x; later counts appear only in the
    // appended notes.
    EXPECT_EQ(extended["content"].get<std::string>().rfind(body, 0), 0u);
    EXPECT_EQ(extended["title"], entry["title"]);
    EXPECT_EQ(extended["tags"], entry["tags"]);
    EXPECT_EQ(out.take(), "🆕 Neues Fehler-Pattern in KB gespeichert: #" + id + " (3x Bash)\n📝 Fehler-Pattern #" + id +
                              " aktualisiert (4x)\n📝 Fehler-Pattern #" + id + " aktualisiert (5x)\n");
}

// Both rows carry the hash as a tag, but one is archived and the other is in category "notiz".
// Neither may be extended, so a new id must come back.
TEST_F(MariaDbHints, AutoPatternIgnoresInactiveOrOtherCategoryEntries) {
    const auto archived =
        insert({.category = "fehler", .title = "a", .content = "c", .tags = "x,key2", .status = "archived"});
    const auto other = insert({.category = "notiz", .title = "b", .content = "c", .tags = "key2"});
    auto r = run_command(app, "auto_save_error_pattern", &cmd_auto_save_error_pattern,
                         R"({"errorHash":"key2","errorMessage":"m","tool":"Read","occurrenceCount":3})");
    ASSERT_TRUE(r.ok()) << r.text();
    const auto id = std::stoll(r.text());
    EXPECT_NE(id, archived);
    EXPECT_NE(id, other);
}

}  // namespace
}  // namespace velmora
