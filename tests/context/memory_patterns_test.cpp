// Memory entries and learned patterns through their commands: insert-or-replace, the filters, the
// summary by category, rows written by other means, argument errors, and issue detection.
#include "context_fixture.hpp"

namespace velmora {
namespace {

using testing_context::ContextDbTest;

// Builds an entry with the key derived from the id, so `a` gets `key-a`. `last_used` is left out
// on purpose: the tests show that a missing one is stored as NULL and listed as null.
Json entry(const std::string& id, const std::string& category, const Json& value, bool sticky, bool auto_load) {
    return {{"id", id},         {"category", category},   {"key", "key-" + id}, {"value", value},
            {"sticky", sticky}, {"auto_load", auto_load}, {"use_count", 3}};
}

// Builds a complete pattern record. The name follows from the id because the save command prints
// it, and the German filler texts come back word for word in the golden reply of the detection
// test.
Json pattern(const std::string& id, const std::string& trigger) {
    return {{"id", id},
            {"name", "Name " + id},
            {"description", "Beschreibung"},
            {"trigger", trigger},
            {"old_approach", "alt"},
            {"new_approach", "neu"},
            {"reason", "weil"},
            {"occurrence_count", 1},
            {"auto_corrected", false},
            {"created_at", "2026-01-01T00:00:00+01:00"},
            {"updated_at", "2026-01-01T00:00:00+01:00"}};
}

// Drives the memory commands against the database of the base fixture. The tests count rows and
// compare whole listings, so they rely on an empty memory table at the start.
class MemoryTest : public ContextDbTest {
protected:
    // Returns the reply unchecked, so a caller can assert on success or on text; a malformed entry
    // leaves as an ArgError exception and yields no reply.
    Reply save(const Json& e) { return call(&cmd_save_memory_entry, {{"entry", e}}, "save_memory_entry"); }
    // Keeps the order of the reply, so a comparison with a literal list checks the sorting as well
    // as which rows passed the filter.
    std::vector<std::string> ids(Handler h) {
        std::vector<std::string> out;
        for (const auto& e : value(call(h))) out.push_back(e["id"]);
        return out;
    }
};

TEST_F(MemoryTest, EmptyTable) {
    for (Handler h : {&cmd_list_memory_entries, &cmd_get_autoload_memory, &cmd_get_sticky_memory_entries})
        EXPECT_EQ(text(call(h)), "[]");
    ::testing::internal::CaptureStdout();
    // With no rows `by_category` is an empty object: categories without entries are left out, not
    // listed with a zero.
    EXPECT_EQ(text(call(&cmd_load_memory)), R"({"total":0,"sticky":0,"by_category":{}})");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🧠 Lade Gedächtnis-System...\n🧠 0 Einträge geladen (0 sticky)\n");
}

TEST_F(MemoryTest, SaveReplaceFilterAndSummarise) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(text(save(entry("a", "Critical", "abc", true, false))), "null");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "🧠 Speichere Memory: key-a (sticky=true, auto_load=false)\n");
    // The members are given as b, a but are stored as a, b, since Json keeps object members sorted
    // by name.
    ASSERT_TRUE(save(entry("b", "Skill", Json{{"b", 1}, {"a", Json::array({1, "x"})}}, false, true)).ok());
    // The value here is JSON null, which is stored as the text `null` and not as SQL NULL. This is
    // also the one entry that carries a `last_used`.
    Json with_time = entry("c", "Pattern", nullptr, false, true);
    with_time["last_used"] = "2026-02-02";
    ASSERT_TRUE(save(with_time).ok());

    // Stored forms: compact JSON with sorted members, flags as 1/0, NULL last_used.
    {
        // The block ends the lock and the statement before the commands below need the same
        // database.
        auto conn = db->lock();
        auto stmt = conn->get().prepare("SELECT value, sticky, auto_load, last_used FROM memory ORDER BY id");
        std::vector<std::string> rows;
        // Each row becomes value|flags|last_used, the two flags written side by side: `10` is
        // sticky without auto-load, `01` the reverse. Upper-case NULL stands for a SQL NULL and so
        // differs from the JSON text `null` in row c.
        while (stmt->step().value())
            rows.push_back(stmt->text(0) + "|" + stmt->text(1) + stmt->text(2) + "|" +
                           stmt->opt_text(3).value_or("NULL"));
        EXPECT_EQ(rows, (std::vector<std::string>{"\"abc\"|10|NULL", R"({"a":[1,"x"],"b":1}|01|NULL)",
                                                  "null|01|2026-02-02"}));
    }
    // Compared as text, not as parsed JSON, so the member order of the reply is part of the check.
    EXPECT_EQ(text(call(&cmd_get_sticky_memory_entries)),
              R"([{"id":"a","category":"Critical","key":"key-a","value":"abc","sticky":true,"auto_load":false,)"
              R"("last_used":null,"use_count":3}])");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ids(&cmd_get_autoload_memory), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🧠 2 Auto-Load Einträge für Session-Start\n");

    // Saving an id again replaces the row whole and moves it to the end of the listing.
    ASSERT_TRUE(save(entry("a", "Hook", 7, false, true)).ok());
    // An order by id would give a, b, c. The replaced row comes last, so the listing follows the
    // order of writing.
    EXPECT_EQ(ids(&cmd_list_memory_entries), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(text(call(&cmd_get_sticky_memory_entries)), "[]");
    // `Critical` has vanished from the counts, which shows that the old row of `a` is gone and not
    // merely hidden. Comparing parsed values leaves the order of the categories open.
    const Json summary = value(call(&cmd_load_memory));
    EXPECT_EQ(summary, Json::parse(R"({"total":3,"sticky":0,"by_category":{"Skill":1,"Pattern":1,"Hook":1}})"));

    EXPECT_EQ(text(call(&cmd_delete_memory_entry, {{"id", "a"}})), "null");
    // Deleting an id that does not exist gets the same reply as a real delete, so a caller cannot
    // tell the two apart.
    EXPECT_EQ(text(call(&cmd_delete_memory_entry, {{"id", "nicht-da"}})), "null");
    EXPECT_EQ(ids(&cmd_list_memory_entries), (std::vector<std::string>{"b", "c"}));
}

TEST_F(MemoryTest, RowsWrittenByOtherMeans) {
    // Direct SQL goes around the argument checks of the save command, which refuses categories
    // such as `critical` or `Pattern ` with a trailing blank. Reading has to cope with such rows.
    exec(
        "INSERT INTO memory (id, category, key, value, sticky, auto_load, last_used, use_count) VALUES "
        "('1', 'critical', 'k', 'hello world', 1, 0, NULL, 0),"
        "('2', 'MCP', 'k', '42', 5, 0, NULL, 4294967295),"
        "('3', 'Pattern ', 'k', ' [1, 2] ', 0, -1, '2026', 0)");
    const Json list = value(call(&cmd_list_memory_entries));
    ASSERT_EQ(list.size(), 3u);
    // An unknown category reads as `Pattern`, and the match is exact: lower-case `critical` does
    // not become `Critical`.
    EXPECT_EQ(list[0]["category"], "Pattern");
    // The column text is not valid JSON, so it comes back as a plain string, while `42` in the
    // next row parses and comes back as a number.
    EXPECT_EQ(list[0]["value"], "hello world");
    EXPECT_EQ(list[1]["value"], 42);
    // A flag other than 0 reads as true, here 5 and in the third row -1.
    EXPECT_EQ(list[1]["sticky"], true);
    // 4294967295 is 2^32 - 1, the largest value the unsigned 32-bit counter can hold.
    EXPECT_EQ(list[1]["use_count"], 4294967295u);
    EXPECT_EQ(list[2]["value"], Json::array({1, 2}));
    EXPECT_EQ(list[2]["auto_load"], true);
    // Sticky counts rows, not flag values: 1 and 5 make 2, not 6. `critical`, `MCP` and `Pattern `
    // are all counted under the fallback category.
    EXPECT_EQ(value(call(&cmd_load_memory)), Json::parse(R"({"total":3,"sticky":2,"by_category":{"Pattern":3}})"));

    // One unreadable row fails every listing; load_memory has printed only its first line.
    exec(
        "INSERT INTO memory (id, category, key, value, sticky, auto_load, use_count) VALUES ('4','Hook','k','1',0,0,-1)");
    // Row 4 has both flags at 0, so neither filter would return it, yet its use_count of -1 fails
    // the filtered listings too.
    for (Handler h : {&cmd_list_memory_entries, &cmd_get_autoload_memory, &cmd_get_sticky_memory_entries})
        EXPECT_FALSE(call(h).ok());
    ::testing::internal::CaptureStdout();
    // The reply is kept and checked once capturing has ended, because a failure message printed
    // during the capture would be swallowed with the output.
    auto r = call(&cmd_load_memory);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🧠 Lade Gedächtnis-System...\n");
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text().find("use_count"), std::string::npos) << r.text();
}

TEST_F(MemoryTest, ArgumentErrorsWriteNothing) {
    struct Case {
        Json entry;
        std::string fragment;
    };
    // The key is removed altogether, which differs from a null value: the missing key is refused,
    // the null at the end of the test is accepted.
    Json no_value = entry("x", "Hook", 1, false, false);
    no_value.erase("value");
    Json string_flag = entry("x", "Hook", 1, false, false);
    string_flag["sticky"] = "true";
    Json negative = entry("x", "Hook", 1, false, false);
    negative["use_count"] = -1;
    // 4294967296 is 2^32, one more than the counter can hold.
    Json too_big = entry("x", "Hook", 1, false, false);
    too_big["use_count"] = Json::parse("4294967296");  // as the dispatcher parses it
    Json fraction = entry("x", "Hook", 1, false, false);
    fraction["use_count"] = 1.5;
    // The first two categories are ones that a listing would quietly read as `Pattern`; on saving
    // they are errors. The last case is not an object, so it fails before any field is looked at.
    const Case cases[] = {
        {entry("x", "Pattern ", 1, false, false),
         "unknown variant `Pattern `, expected one of `Critical`, `Pattern`, `Preference`, `GuardRail`, `Hook`, `Skill`"},
        {entry("x", "critical", 1, false, false), "`critical`"},
        {no_value, "missing field `value`"},
        {string_flag, "expected a boolean"},
        {negative, "-1"},
        {too_big, "4294967296"},
        {fraction, "u32"},
        {Json::array(), "invalid type"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(
            {
                try {
                    save(c.entry);
                } catch (const ArgError& e) {
                    // EXPECT_THROW checks only the type, so the message is examined here and the
                    // exception thrown on. Without the rethrow the macro would report that nothing
                    // was thrown.
                    EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
                    throw;
                }
            },
            ArgError)
            << c.entry.dump();
        // The arguments are checked before the handler prints its `Speichere Memory` line, so a
        // refused entry leaves no output.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    // A null value is a value.
    EXPECT_TRUE(save(entry("x", "Hook", nullptr, false, false)).ok());
    EXPECT_EQ(value(call(&cmd_list_memory_entries)).size(), 1u);
}

class PatternTest : public ContextDbTest {
protected:
    Reply save(const Json& p) { return call(&cmd_save_pattern, {{"pattern", p}}, "save_pattern"); }
    // Yields the matching pattern, or JSON null when none matches. Tests that expect a failure
    // call the command directly and look at the reply.
    Json detect(const std::string& message) {
        return value(call(&cmd_detect_issue, {{"errorMessage", message}, {"context", "Bash"}}));
    }
};

TEST_F(PatternTest, DetectsTheFirstMatchingTriggerIgnoringCase) {
    EXPECT_EQ(detect("irgendein Fehler"), Json());
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(text(save(pattern("p1", "Permission Denied"))), "null");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "📝 Speichere Vorgehensweise: Name p1\n");
    // The order of these saves matters: when several triggers occur in a message, the pattern
    // saved earliest wins.
    ASSERT_TRUE(save(pattern("p2", "denied")).ok());
    ASSERT_TRUE(save(pattern("p3", "ÖFFNEN FEHLGESCHLAGEN")).ok());
    ASSERT_TRUE(save(pattern("p4", "denied ")).ok());

    // The message contains the triggers of both p1 and p2; p1 was saved first.
    EXPECT_EQ(detect("bash: /x: permission denied")["id"], "p1");
    EXPECT_EQ(detect("access denied")["id"], "p2");  // p4's trailing blank does not match at the end
    // Needs lower-casing beyond ASCII, as `Ö` in the trigger has to meet `ö` in the message.
    EXPECT_EQ(detect("datei öffnen fehlgeschlagen")["id"], "p3");
    EXPECT_EQ(detect("alles gut"), Json());
    // Saving the first one again moves it behind the others.
    ASSERT_TRUE(save(pattern("p1", "Permission Denied")).ok());
    // The order is now p2, p3, p4, p1, so the shorter trigger `denied` is reached first.
    EXPECT_EQ(detect("permission denied")["id"], "p2");

    const std::string reply = text(call(&cmd_detect_issue, {{"errorMessage", "denied"}, {"context", "x"}}));
    // OrderedJson keeps the members as written, so the expected text also fixes their order; Json
    // would sort them.
    EXPECT_EQ(reply, dump_json(OrderedJson::parse(
                         R"({"id":"p2","name":"Name p2","description":"Beschreibung",)"
                         R"("trigger":"denied","old_approach":"alt","new_approach":"neu",)"
                         R"("reason":"weil","occurrence_count":1,"auto_corrected":false,)"
                         R"("created_at":"2026-01-01T00:00:00+01:00","updated_at":"2026-01-01T00:00:00+01:00"})")));
}

TEST_F(PatternTest, EmptyTriggerMatchesEverythingNullTriggerNothing) {
    exec("INSERT INTO patterns (id, name, trigger_text, created_at, updated_at) VALUES ('n', 'ohne', NULL, 't', 't')");
    // A NULL trigger is passed over without an error, although the row is there.
    EXPECT_EQ(detect("x"), Json());
    ASSERT_TRUE(save(pattern("e", "")).ok());
    EXPECT_EQ(detect("beliebig")["id"], "e");
    // An empty text is contained in every text, the empty message included.
    EXPECT_EQ(detect("")["id"], "e");
}

TEST_F(PatternTest, UnreadableRowFailsDetection) {
    ASSERT_TRUE(save(pattern("ok", "fehler")).ok());
    exec(
        "INSERT INTO patterns (id, name, trigger_text, occurrence_count, created_at, updated_at) "
        "VALUES ('bad', 'n', 'x', -5, 't', 't')");
    // The row `ok` comes first and matches, but detection still fails: the unreadable row is not
    // skipped just because a match was found before it.
    EXPECT_FALSE(call(&cmd_detect_issue, {{"errorMessage", "fehler"}, {"context", "x"}}).ok());
}

TEST_F(PatternTest, PreviewIsCutAtACharacterBoundary) {
    struct Case {
        std::string message;
        std::string preview;
    };
    const std::string a49(49, 'a');
    const Case cases[] = {
        {a49 + "ü" + "rest", a49},  // ü at bytes 50 and 51 (from 1)
        {a49 + "b", a49 + "b"},     // 50 bytes: whole
        {"kurz", "kurz"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        // The reply does not matter here, only the printed line. The limit is 50 bytes: cutting
        // after byte 50 would split the `ü`, so the preview falls back to the 49 letters before
        // it.
        detect(c.message);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🔍 Prüfe auf bekannte Probleme: " + c.preview + "\n");
    }
}

TEST_F(PatternTest, ArgumentErrors) {
    Json old_key = pattern("x", "t");
    old_key.erase("trigger");
    // `trigger_text` is the column name in the table; the command accepts only `trigger`, so the
    // record counts as incomplete.
    old_key["trigger_text"] = "t";
    Json bad_flag = pattern("x", "t");
    // The number 1 is not taken for true, unlike a flag read from a memory row.
    bad_flag["auto_corrected"] = 1;
    for (const Json& p : {old_key, bad_flag}) {
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(save(p), ArgError) << p.dump();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    // `context` is required, even though only the message decides which pattern matches in the
    // tests above.
    EXPECT_THROW(call(&cmd_detect_issue, {{"errorMessage", "x"}}), ArgError);
}

}  // namespace
}  // namespace velmora
