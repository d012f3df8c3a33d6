// Chat messages and compaction through the command path.
#include "cmd_fixture.hpp"

#include <sys/resource.h>

#include <fstream>
#include <tuple>

namespace velmora::testing {
namespace {

// Gives each test one empty session in a fresh database; `sid` is the id that the helpers and most
// calls use.
class MessagesTest : public CmdTest {
protected:
    // The base set-up must come first: it opens the database and registers it as the service
    // before create_session runs.
    void SetUp() override {
        CmdTest::SetUp();
        sid = new_session("chat")["id"];
    }
    // Messages m0..m{n-1} with ascending time stamps.
    void add(int n, const std::string& content = "hallo") {
        // The guard is held for the whole batch, so the transaction stays together on the one
        // connection, and it is released when the helper returns, before a test runs its next
        // command.
        auto g = db->lock();
        // One transaction for all rows spares a commit per message, which matters for the tests
        // that add thousands.
        ASSERT_TRUE((**g).exec("BEGIN").ok());
        for (int i = 0; i < n; ++i) {
            char ts[40];
            // Fixed-width fields make text order equal to the order of i. For i = 3725 the parts
            // are 1, 2 and 5, giving "10:01:02.005Z". The stamps stay distinct up to 216,000
            // messages (60 * 60 * 60), far above the 40,000 used here.
            std::snprintf(ts, sizeof ts, "2026-04-27T10:%02d:%02d.%03dZ", i / 3600 % 60, i / 60 % 60, i % 60);
            // Even numbers are user messages and odd ones assistant messages. Numbering restarts
            // at m0 on every call, so a test that calls this twice must first delete or fold the
            // earlier rows to get additional ones.
            ASSERT_TRUE(store::save_message(**g, {"m" + std::to_string(i), sid, i % 2 ? "assistant" : "user", content,
                                                  std::nullopt, std::nullopt, ts})
                            .ok());
        }
        ASSERT_TRUE((**g).exec("COMMIT").ok());
    }
    Json load() { return ok("load_messages", &cmd_load_messages, {{"sessionId", sid}}); }
    std::string sid;
};

TEST_F(MessagesTest, SaveLoadReplaceAndClear) {
    // The object form may leave out `model` and `agent_id`, which then load as null, and may carry
    // an unknown field such as `extra`, which is ignored.
    const Json a = {{"id", "b"},
                    {"session_id", sid},
                    {"role", "user"},
                    {"content", "zwei"},
                    {"timestamp", "2026-04-27T10:00:02.000Z"},
                    {"extra", 1}};
    // The array form carries the seven values in field order.
    const Json b = Json::array({"a", sid, "assistant", "eins", "opus", "agent-1", "2026-04-27T10:00:01.000Z"});
    // The later message is saved first, so the expected order a, b can come only from the time
    // stamps and not from the order of saving.
    ok("save_message", &cmd_save_message, {{"message", a}});
    ok("save_message", &cmd_save_message, {{"message", b}});
    // Compares the raw reply text, because parsed JSON would hide a change in field order or a
    // null field that was left out.
    auto reply = run("load_messages", &cmd_load_messages, {{"sessionId", sid}});
    EXPECT_EQ(
        reply.text(),
        R"([{"id":"a","session_id":")" + sid +
            R"(","role":"assistant","content":"eins","model":"opus","agent_id":"agent-1","timestamp":"2026-04-27T10:00:01.000Z"},)"
            R"({"id":"b","session_id":")" +
            sid +
            R"(","role":"user","content":"zwei","model":null,"agent_id":null,"timestamp":"2026-04-27T10:00:02.000Z"}])");

    // Saving a known id replaces the message: the list stays at two entries and the changed one
    // keeps its place, as its time stamp is the same.
    Json again = a;
    again["content"] = "zwei, neu";
    ok("save_message", &cmd_save_message, {{"message", again}});
    EXPECT_EQ(load().size(), 2u);
    EXPECT_EQ(load()[1]["content"], "zwei, neu");

    EXPECT_TRUE(ok("clear_messages", &cmd_clear_messages, {{"sessionId", sid}}).is_null());
    EXPECT_EQ(load(), Json::array());
    // Clearing a session that is already empty succeeds with the same null reply.
    EXPECT_TRUE(ok("clear_messages", &cmd_clear_messages, {{"sessionId", sid}}).is_null());
    EXPECT_EQ(ok("load_messages", &cmd_load_messages, {{"sessionId", "unknown"}}), Json::array());
}

// Pages put side by side give load_messages' list; without an offset the page is the end. The text
// length of the messages a page leaves out counts as a JavaScript string does ("hallo ü😀": 9 units).
TEST_F(MessagesTest, PagesOfMessagesCoverTheWholeList) {
    // The emoji counts as two UTF-16 units, the ü as one and "hallo " as six, while the same text
    // takes 12 bytes in UTF-8. A count of bytes or of code points would therefore give another
    // result.
    add(25, "hallo ü😀");
    const Json all = load();
    // `offset` and `limit` are what the caller asks for; `from` is the offset the reply must
    // report and `count` the number of messages on the page. Without an offset and with limit 10,
    // the page starts at 25 - 10 = 15; with limit 100 it starts at 0.
    struct Case {
        std::optional<std::uint64_t> offset;
        std::uint64_t limit;
        std::uint64_t from, count;
    } cases[] = {
        {std::nullopt, 10, 15, 10},
        {std::nullopt, 100, 0, 25},
        {0, 10, 0, 10},
        {20, 10, 20, 5},
        {25, 10, 25, 0},
        {99, 10, 25, 0},
    };
    for (const auto& c : cases) {
        Json args = {{"sessionId", sid}, {"limit", c.limit}};
        // The key is left out when there is no offset, which is how a caller asks for the end of
        // the list.
        if (c.offset) args["offset"] = *c.offset;
        const Json page = ok("load_message_page", &cmd_load_message_page, args);
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(page["total"], 25);
        EXPECT_EQ(page["offset"], c.from);
        // An offset past the end is pulled back to the total: 99 is reported as 25 with an empty
        // page. So `from + count` stays within the 25 loaded messages and the iterators remain in
        // range.
        EXPECT_EQ(page["messages"], Json(std::vector<Json>(all.begin() + c.from, all.begin() + c.from + c.count)));
    }
    EXPECT_EQ(ok("load_message_page", &cmd_load_message_page, {{"sessionId", "unknown"}, {"limit", 5}}),
              Json({{"total", 0}, {"offset", 0}, {"messages", Json::array()}}));
    // The nearest values outside the accepted range on both sides.
    for (int limit : {0, 2001})
        EXPECT_EQ(err("load_message_page", &cmd_load_message_page, {{"sessionId", sid}, {"limit", limit}}),
                  "limit muss zwischen 1 und 2000 liegen");
    // `count` takes messages from the start of the list: 15 give 135 units, and 99 is more than
    // exist, so all 25 are counted, giving 225. An unknown session gives 0 and no error.
    for (const auto& [session, count, units] : std::vector<std::tuple<std::string, std::uint64_t, int>>{
             {sid, 0, 0}, {sid, 15, 9 * 15}, {sid, 25, 9 * 25}, {sid, 99, 9 * 25}, {"unknown", 5, 0}})
        EXPECT_EQ(ok("message_text_length", &cmd_message_text_length, {{"sessionId", session}, {"count", count}}),
                  units)
            << session << " " << count;
    // 2^63 is one more than a signed 64-bit integer, SQLite's integer type, can hold, so it is
    // refused with a message of its own.
    EXPECT_EQ(
        err("message_text_length", &cmd_message_text_length, {{"sessionId", sid}, {"count", std::uint64_t{1} << 63}}),
        "count ist zu groß");
}

// Messages of one time stamp (a fast daemon, an import, a clock step) keep one order across page
// reads, even when one of them is stored again in between (a retry, a grown answer): no message
// repeats at a page boundary and none goes missing.
TEST_F(MessagesTest, APageBoundaryInsideEqualTimeStampsNeitherRepeatsNorLoses) {
    const std::string ts = "2026-04-27T10:00:00.000Z";
    // Writes through the store directly; the lock guard ends with each call, so it is not held
    // while a page is read.
    auto save = [&](const std::string& id, const std::string& content) {
        auto g = db->lock();
        ASSERT_TRUE(store::save_message(**g, {id, sid, "user", content, std::nullopt, std::nullopt, ts}).ok());
    };
    // Saved in neither id order nor its reverse, so the expected a, b, c, d shows that the id
    // decides between equal time stamps.
    for (const char* id : {"c", "a", "d", "b"}) save(id, "erst");
    auto page = [&](std::uint64_t offset) {
        const Json reply =
            ok("load_message_page", &cmd_load_message_page, {{"sessionId", sid}, {"offset", offset}, {"limit", 2}});
        std::vector<std::string> ids;
        for (const auto& m : reply["messages"]) ids.push_back(m["id"]);
        return ids;
    };
    std::vector<std::string> seen = page(0);
    // Stores one message of each page again between the two reads. If ties followed the order of
    // storing and a new save moved a row to the end, page one would be c, a and the order would
    // then become d, b, c, a; page two would repeat c and a, and lose d and b.
    save("c", "wieder gespeichert");
    save("a", "wieder gespeichert");
    for (auto& id : page(2)) seen.push_back(id);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
    // The full list must use the same tie-break as the pages, or a client mixing both would see
    // messages change places.
    const Json all = load();
    std::vector<std::string> listed;
    for (const auto& m : all) listed.push_back(m["id"]);
    EXPECT_EQ(listed, seen);
}

TEST_F(MessagesTest, RefusedMessagesStoreNothing) {
    // Complete and well formed except that its session does not exist, so the foreign key is what
    // refuses it.
    Json orphan = {{"id", "x"}, {"session_id", "no-session"}, {"role", "user"}, {"content", "c"}, {"timestamp", "t"}};
    EXPECT_EQ(err("save_message", &cmd_save_message, {{"message", orphan}}), "FOREIGN KEY constraint failed");
    struct Bad {
        Json message;
        const char* reason;
    };
    // These variants still name the missing session, yet the expected errors are about the
    // arguments: the message is parsed before the database is asked to store it.
    Json no_role = orphan;
    no_role.erase("role");
    Json bad_model = orphan;
    bad_model["model"] = 3;
    const Bad bad[] = {{no_role, "missing field `role`"},
                       {bad_model, "invalid type: integer `3`, expected a string"},
                       {Json::array({"x", sid}), "invalid length 2, expected struct ChatMessage with 7 elements"}};
    for (const auto& b : bad)
        EXPECT_EQ(err("save_message", &cmd_save_message, {{"message", b.message}}),
                  std::string("invalid args `message` for command `save_message`: ") + b.reason);
    EXPECT_EQ(err("load_messages", &cmd_load_messages, {{"sessionId", 5}}),
              "invalid args `sessionId` for command `load_messages`: invalid type: integer `5`, expected a string");
    // Counts the whole table, so a row stored under any session would show.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(MessagesTest, CompactionFoldsTheOldestIntoOneSummary) {
    struct Case {
        int messages;
        Json keep_last;
        std::uint64_t folded;
        std::size_t left;
    };
    // A null `keep_last` leaves the argument out and shows the default of 30: 30 messages fold
    // none, 31 fold one. When something is folded, `left` is the kept messages plus the summary,
    // so 31 - 1 + 1 = 31; when nothing is folded, no summary is added.
    const Case cases[] = {{30, nullptr, 0, 30}, {31, nullptr, 1, 31}, {5, 0, 5, 1}, {5, 5, 0, 5}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.messages) + " keep " + c.keep_last.dump());
        // Removes the rows of the round before, its summary included, since all rounds share one
        // session and the ids start again at m0.
        exec("DELETE FROM messages");
        add(c.messages);
        Json args = {{"sessionId", sid}};
        if (!c.keep_last.is_null()) args["keepLast"] = c.keep_last;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ok("compact_session", &cmd_compact_session, args), c.folded);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The line is printed only when something was folded; a compaction with nothing to do
        // stays silent.
        EXPECT_EQ(out, c.folded ? "📦 Session " + sid + " kompaktiert: " + std::to_string(c.folded) +
                                      " Nachrichten zusammengefasst\n"
                                : "");
        const Json msgs = load();
        EXPECT_EQ(msgs.size(), c.left);
        if (c.folded) {
            // The summary takes the role "system" and the epoch as its time stamp, which sorts it
            // before the messages of the session, so it loads first.
            EXPECT_EQ(msgs[0]["role"], "system");
            EXPECT_EQ(msgs[0]["timestamp"], "1970-01-01T00:00:00Z");
            EXPECT_TRUE(msgs[0]["model"].is_null());
            EXPECT_EQ(msgs[0]["id"].get<std::string>().size(), 36u);
            // Kept messages follow in time order: the newest `keep_last`.
            if (msgs.size() > 1) EXPECT_EQ(msgs[1]["id"], "m" + std::to_string(c.folded));
        }
    }
    // 31 messages: the summary text of the one folded message.
    exec("DELETE FROM messages");
    add(31);
    ok("compact_session", &cmd_compact_session, {{"sessionId", sid}});
    // With the default of 30 the one folded message is m0, a user message. Each folded message
    // appears as its role in brackets followed by its text.
    EXPECT_EQ(load()[0]["content"], "📦 **Kompaktierter Kontext** (1 Nachrichten)\n\n[user] hallo");
    EXPECT_EQ(ok("compact_session", &cmd_compact_session, {{"sessionId", "unknown"}}), 0);
    EXPECT_EQ(err("compact_session", &cmd_compact_session, {{"sessionId", sid}, {"keepLast", -1}}),
              "invalid args `keepLast` for command `compact_session`: invalid value: integer `-1`, expected u64");
}

TEST_F(MessagesTest, ALaterCompactionFoldsTheEarlierSummaryFirst) {
    // Traced: the first call folds m0 and m1 and leaves summary, m2, m3. The second keeps m3 and
    // folds the other two rows, so the earlier summary counts as one message.
    add(4);
    ok("compact_session", &cmd_compact_session, {{"sessionId", sid}, {"keepLast", 2}});
    ok("compact_session", &cmd_compact_session, {{"sessionId", sid}, {"keepLast", 1}});
    const Json msgs = load();
    ASSERT_EQ(msgs.size(), 2u);
    const std::string summary = msgs[0]["content"];
    // The new header says 2 although three original messages are inside, because the old summary
    // is one entry with the role "system". It is shorter than the preview limit of 200 bytes and
    // is carried over whole.
    const std::string first =
        "📦 **Kompaktierter Kontext** (2 Nachrichten)\n\n[system] 📦 **Kompaktierter Kontext** (2 Nachrichten)\n\n[user] hallo\n\n---\n\n[assistant] hallo\n\n---\n\n[user] hallo";
    EXPECT_EQ(summary, first);
    EXPECT_EQ(msgs[1]["id"], "m3");
}

TEST_F(MessagesTest, ARowOfTheWrongTypeFailsTheWholeLoad) {
    add(2);
    // Rows written around the declared types (as an older or foreign writer could leave them).
    exec("DROP TABLE messages");
    // The columns `content`, `model` and `agent_id` have no type and no NOT NULL here. SQLite
    // therefore stores the NULL, the blob and the integer as given; a TEXT column would turn the 5
    // into text.
    exec(
        "CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT, role TEXT, content, model, agent_id, timestamp TEXT)");
    struct Case {
        const char* set;
        const char* expected;
    };
    // The index in the message counts columns from zero in field order: `content` is 3 and `model`
    // is 4.
    const Case cases[] = {
        {"content = NULL", "Invalid column type Null at index: 3, name: content"},
        {"content = x'00ff'", "Invalid column type Blob at index: 3, name: content"},
        {"model = 5", "Invalid column type Integer at index: 4, name: model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        exec("DELETE FROM messages");
        add(2);
        // Spoils the second row alone. m0 stays readable, yet the load must give an error and not
        // a shorter list.
        exec(std::string("UPDATE messages SET ") + c.set + " WHERE id = 'm1'");
        EXPECT_EQ(err("load_messages", &cmd_load_messages, {{"sessionId", sid}}), c.expected);
        // The store function and the command must report the same text, so the command passes the
        // store's error on unchanged.
        EXPECT_EQ(with([&](auto& conn) { return store::load_messages(conn, sid); }).error(), c.expected);
    }
}

TEST(CompactionPreview, CutsOnTheFirstCharacterBoundaryAtOrAfterByte200) {
    const std::string a200(200, 'a');
    const std::string two_byte = std::string(199, 'a') + "ä" + "bc";  // 'ä' at bytes 199 and 200
    // Exactly 200 bytes stay as they are; one more brings the cut and the dots. In `two_byte`,
    // byte 200 is the second half of the ä, so the cut moves on to 201: the ä is kept and "bc"
    // dropped.
    const std::pair<std::string, std::string> cases[] = {
        {a200, a200},
        {a200 + "b", a200 + "..."},
        {two_byte, std::string(199, 'a') + "ä..."},
        {std::string(198, 'a') + "€", std::string(198, 'a') + "€..."},  // 201 bytes: kept whole, still "..."
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(store::compaction_preview(in), out) << in.size();
}

TEST_F(MessagesTest, VeryLongSessionsCompactBeyondTheParameterLimit) {
    add(40'000, "x");
    // 40,000 - 10 = 39,990 messages are folded, more than SQLite's default limit of 32,766 bound
    // parameters, so one statement with a parameter per id would fail. Ten kept messages and the
    // summary leave 11 rows.
    EXPECT_EQ(ok("compact_session", &cmd_compact_session, {{"sessionId", sid}, {"keepLast", 10}}), 39'990);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 11);
}

// Bounds this process's address space to its present size plus `headroom` while in scope: an
// allocation beyond that fails as it would on a machine without the memory.
class AddressSpaceBound {
public:
    // Keeps the old limits first, as the destructor needs them to end the bound.
    explicit AddressSpaceBound(std::size_t headroom) {
        ::getrlimit(RLIMIT_AS, &saved_);
        std::ifstream status("/proc/self/status");
        std::size_t vm_kb = 0;
        // The kernel gives VmSize in kB; the parse skips the blanks after the seven characters of
        // the label and stops before the unit.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoull(line.substr(7));
        rlimit bound = saved_;
        // Lowers the soft limit and leaves the hard one, so the process may raise it again
        // afterwards.
        bound.rlim_cur = vm_kb * 1024 + headroom;
        ::setrlimit(RLIMIT_AS, &bound);
    }
    ~AddressSpaceBound() { ::setrlimit(RLIMIT_AS, &saved_); }

private:
    rlimit saved_{};
};

// After a compaction the first row is the summary (about 215 bytes per folded message): the reply
// must be sized from the real rows, not from the first one times the row count (here 1.7 MB x 8,001,
// some 17 GB), and the load must leave the store usable.
TEST_F(MessagesTest, AfterACompactionTheReplyIsSizedFromTheRealRows) {
    // The 8,000 texts of 200 characters fold into one summary of about 1.7 MB; the second call
    // then adds 8,000 short messages under the ids just freed, making 8,001 rows with the huge one
    // first.
    add(8000, std::string(200, 'x'));
    EXPECT_EQ(ok("compact_session", &cmd_compact_session, {{"sessionId", sid}, {"keepLast", 0}}), 8000);
    add(8000);
    // Declared outside the block so that the reply outlives the bound; the parsing and the checks
    // below run with the normal limit.
    Reply reply = Reply::null();
    {
        // 1 GiB of headroom is ample for the real reply of a few MB but far too little for an
        // estimate of 17 GB.
        AddressSpaceBound bound(std::size_t{1} << 30);
        reply = run("load_messages", &cmd_load_messages, {{"sessionId", sid}});
    }
    // Shows just the start of the text on failure, as a full reply would flood the log.
    ASSERT_TRUE(reply.ok()) << reply.text().substr(0, 200);
    const Json loaded = Json::parse(reply.text());
    ASSERT_EQ(loaded.size(), 8001u);
    EXPECT_EQ(loaded[0]["role"], "system");
    EXPECT_EQ(loaded[1]["content"], "hallo");
    EXPECT_FALSE(db->poisoned());
}

}  // namespace
}  // namespace velmora::testing
