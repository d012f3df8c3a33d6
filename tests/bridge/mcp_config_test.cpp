// The MCP server list in ~/.claude.json: the rewritten file byte for byte (sorted keys, numbers as
// written, unknown members kept), symlinked dotfiles, failures that leave the file as it was, an
// interrupted write, a concurrent writer, and the list sent to the daemon.
#include "bridge/mcp_config.hpp"
#include "bridge/pipeline_support.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

namespace bridge_test {
namespace {

using velmora::bridge::add_mcp_server_to_file;
using velmora::bridge::list_mcp_servers;
using velmora::bridge::remove_mcp_server_from_file;

// The members are out of order at both levels, and several numbers are spelled so that a pass
// through double would change them: 1.10 would lose its zero, -98765432109876543210 fits no 64-bit
// integer, and 1E+2 could come back as 100. The string escapes are a separate case, because they
// are normalised rather than kept.
const char* kFixture = R"({
"zeta": {"b": 1.10, "a": 12345678901234567890, "neg": -0, "exp": 1E+2, "big": -98765432109876543210},
"mcpServers": {"old": {"url": "http://h", "type": "sse", "command": "x"}},
"alpha": [1, "\u00e4\u00e9\n\"\/", {"z": null, "y": true}, [], {}],
"numbers": 0.1e-7
})";

const char* kHead = R"({
  "alpha": [
    1,
    "äé\n\"/",
    {
      "y": true,
      "z": null
    },
    [],
    {}
  ],
  "mcpServers": {)";

// Starts with a line break and ends without a comma, so the test can follow it with another entry
// or with the closing brace.
const char* kNewEntry = R"(
    "neu": {
      "args": [
        "s.js",
        "--x"
      ],
      "command": "node",
      "env": {
        "K": "V"
      },
      "type": "stdio"
    })";

// Ends with the closing brace of mcpServers, so it fits only as the last entry. A test that drops
// it has to supply that brace itself.
const char* kOldEntry = R"(
    "old": {
      "command": "x",
      "type": "sse",
      "url": "http://h"
    }
  })";

// Starts with the comma after mcpServers. The keys of "zeta" are sorted, but their numbers keep
// the fixture's spelling, down to -0 and 1E+2.
const char* kTail = R"(,
  "numbers": 0.1e-7,
  "zeta": {
    "a": 12345678901234567890,
    "b": 1.10,
    "big": -98765432109876543210,
    "exp": 1E+2,
    "neg": -0
  }
})";

// Points HOME at a scratch directory, so the functions under test find their ~/.claude.json there.
// HOME and the write hooks belong to the whole process, not to the fixture object, so they have to
// be set up and cleared around each test.
class McpFile : public ::testing::Test {
protected:
    // Overwrites whatever HOME held before, which also repairs it after the test that unsets it.
    // The config file itself is not created, so a test that wants one writes it.
    void SetUp() override {
        home = scratch.path();
        ::setenv("HOME", home.c_str(), 1);
        file = home / ".claude.json";
    }
    // Runs even when an ASSERT has left the test body early. Without it a later test would call a
    // hook whose lambda refers to local variables that are gone.
    void TearDown() override { velmora::bridge::set_config_write_hooks({}); }
    // Sorted because directory_iterator gives no order. Comparing the result with a single name
    // shows that no temporary file was left beside the config.
    std::vector<std::string> dir_names(const fs::path& d) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    velmora::testing::TempDir scratch;
    fs::path home, file;
};

TEST_F(McpFile, RewriteSortsKeysKeepsNumbersAndUnknownMembersByteForByte) {
    write_file(file, kFixture);
    testing::internal::CaptureStdout();
    auto added = add_mcp_server_to_file("neu", "node", {"s.js", "--x"}, {{"K", "V"}});
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(added.ok()) << added.error();
    // The returned text is bare; the printed line adds the symbol and the line break. Both are
    // checked, since callers get the first and the terminal the second.
    EXPECT_EQ(*added, "MCP-Server 'neu' hinzugefügt");
    EXPECT_EQ(out, "✅ MCP-Server 'neu' hinzugefügt\n");
    // "neu" sorts before "old", so the new entry comes first and the comma between the two is
    // added here.
    EXPECT_EQ(read_file(file), std::string(kHead) + kNewEntry + "," + kOldEntry + kTail);

    // Adding the same name again replaces the whole entry.
    ASSERT_TRUE(add_mcp_server_to_file("old", "y", {}, {}).ok());
    auto listed = list_mcp_servers();
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    // Index 1 is "old", after "neu". The listed record has a fixed order of name, type, command,
    // args, env, unlike the file, where the same keys are sorted.
    EXPECT_EQ(velmora::dump_json(velmora::OrderedJson((*listed)[1])),
              R"({"name":"old","type":"stdio","command":"y","args":[],"env":{}})");
    // The fixture has this address only in the old entry, so its absence shows that no member of
    // that entry was merged into the new one.
    EXPECT_EQ(read_file(file).find("http://h"), std::string::npos);

    ASSERT_TRUE(remove_mcp_server_from_file("old").ok());
    // kOldEntry normally brings the closing brace; with that entry gone, the line break, indent
    // and brace are written out here.
    EXPECT_EQ(read_file(file), std::string(kHead) + kNewEntry + "\n  }" + kTail);
    testing::internal::CaptureStdout();
    auto removed = remove_mcp_server_from_file("neu");
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, "MCP-Server 'neu' entfernt");
    EXPECT_EQ(out, "🗑️ MCP-Server 'neu' entfernt\n");
    // Removing the last entry keeps mcpServers as an empty object. kHead ends in an opening brace,
    // so one closing brace completes the "{}" on the same line.
    EXPECT_EQ(read_file(file), std::string(kHead) + "}" + kTail);
}

TEST_F(McpFile, ASymlinkedDotfileIsRewrittenAtItsTargetWithItsMode) {
    fs::create_directories(home / "dotfiles");
    fs::path real = home / "dotfiles" / "claude.json";
    write_file(real, R"({"mcpServers": {}, "userID": "u-1"})");
    ::chmod(real.c_str(), 0640);
    // The link target is relative and resolves against the directory that holds the link, which is
    // home, whatever the working directory of the test is.
    fs::create_symlink("dotfiles/claude.json", file);

    ASSERT_TRUE(add_mcp_server_to_file("s", "c", {}, {}).ok());
    // symlink_status looks at the link itself, where status would follow it. Renaming a new file
    // onto the link's own path would turn it into a regular file and fail here.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_NE(read_file(real).find(R"("userID": "u-1")"), std::string::npos);
    EXPECT_NE(read_file(real).find(R"("s": {)"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. 0640 differs from the 0600 of a
    // newly created config, so the mode must have been carried over from the old file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir_names(home / "dotfiles"), std::vector<std::string>{"claude.json"});
}

TEST_F(McpFile, WithoutAFileListIsEmptyRemoveFailsAndAddCreatesItPrivate) {
    // Listing and removal run before the add, because the add creates the file. A missing file
    // counts as an empty list for the one and as an error for the other.
    auto listed = list_mcp_servers();
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed->empty());
    auto removed = remove_mcp_server_from_file("x");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), "~/.claude.json nicht vorhanden");

    ASSERT_TRUE(add_mcp_server_to_file("fs", "npx", {"-y", "server"}, {}).ok());
    EXPECT_EQ(read_file(file), R"({
  "mcpServers": {
    "fs": {
      "args": [
        "-y",
        "server"
      ],
      "command": "npx",
      "env": {},
      "type": "stdio"
    }
  }
})");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(McpFile, RefusedEditsLeaveTheFileAsItWas) {
    struct Case {
        const char* content;
        const char* list_error;  // nullptr: listing succeeds
        // Where this is nullptr the add is not tried: it would succeed and change the content that
        // the loop compares at the end.
        const char* add_error;
        const char* remove_error;
    };
    // Listing and removal put up with a root or an mcpServers that is not an object: the list
    // succeeds and the name is simply not found. Adding needs an object in both places and says
    // which one is wrong. Text that does not parse fails all three.
    const Case cases[] = {
        {"{\"mcpServers\": {",
         "~/.claude.json parsen fehlgeschlagen: ", "Parsen fehlgeschlagen: ", "Parsen fehlgeschlagen: "},
        {"[1, 2]", nullptr, "Config ist kein Objekt", "MCP-Server 'x' nicht gefunden"},
        {"{\"mcpServers\": 5}", nullptr, "mcpServers in ~/.claude.json ist kein Objekt",
         "MCP-Server 'x' nicht gefunden"},
        {"{\"mcpServers\": {\"y\": {}}}", nullptr, nullptr, "MCP-Server 'x' nicht gefunden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(file, c.content);
        auto listed = list_mcp_servers();
        if (c.list_error) {
            ASSERT_FALSE(listed.ok());
            // rfind with position 0 tests for a prefix: it yields 0 only if the text starts with
            // it. The parse errors go on with details that the table leaves out.
            EXPECT_EQ(listed.error().rfind(c.list_error, 0), 0u) << listed.error();
        } else {
            EXPECT_TRUE(listed.ok());
        }
        auto removed = remove_mcp_server_from_file("x");
        ASSERT_FALSE(removed.ok());
        EXPECT_EQ(removed.error().rfind(c.remove_error, 0), 0u) << removed.error();
        if (c.add_error) {
            auto added = add_mcp_server_to_file("x", "c", {}, {});
            ASSERT_FALSE(added.ok());
            EXPECT_EQ(added.error().rfind(c.add_error, 0), 0u) << added.error();
        }
        EXPECT_EQ(read_file(file), c.content);
        EXPECT_EQ(dir_names(home), std::vector<std::string>{".claude.json"});
    }
    // A null list becomes an object.
    write_file(file, R"({"mcpServers": null})");
    ASSERT_TRUE(add_mcp_server_to_file("x", "c", {}, {}).ok());
    EXPECT_NE(read_file(file).find(R"("x": {)"), std::string::npos);

    ::unsetenv("HOME");
    // The calls before this one worked in the same process, so HOME is looked up anew by each
    // operation and not remembered.
    EXPECT_EQ(list_mcp_servers().error(), "HOME nicht gesetzt");
    EXPECT_EQ(add_mcp_server_to_file("x", "c", {}, {}).error(), "HOME nicht gesetzt");
    EXPECT_EQ(remove_mcp_server_from_file("x").error(), "HOME nicht gesetzt");
}

TEST_F(McpFile, AnInterruptedWriteLeavesTheOldFileWhole) {
    write_file(file, kFixture);
    // The first hook takes the place of the write: it gets the descriptor and the full text and
    // returns an errno value. The second hook stays empty here.
    velmora::bridge::set_config_write_hooks({[](int fd, std::string_view data) {
                                                 // Half the bytes reach the disk, then it is full.
                                                 (void)!::write(fd, data.data(), data.size() / 2);
                                                 return ENOSPC;
                                             },
                                             {}});
    auto added = add_mcp_server_to_file("neu", "node", {}, {});
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), "Schreiben fehlgeschlagen: No space left on device (os error 28)");
    // The half that was written must have gone to another file, as the config still has its old
    // bytes. The check after this one shows that the other file was removed as well.
    EXPECT_EQ(read_file(file), kFixture);
    EXPECT_EQ(dir_names(home), std::vector<std::string>{".claude.json"});
}

TEST_F(McpFile, AWriteByTheAgentDuringOurEditIsKept) {
    write_file(file, R"({"mcpServers": {}})");
    int calls = 0;
    velmora::bridge::set_config_write_hooks({{}, [&] {
                                                 // Changes the file only on the first call. A change
                                                 // on every call would make each new attempt find yet
                                                 // another version of the file.
                                                 if (calls++ == 0)
                                                     write_file(file, R"({"mcpServers": {}, "numStartups": 42})");
                                             }});
    ASSERT_TRUE(add_mcp_server_to_file("neu", "node", {}, {}).ok());
    // One call for the attempt that was overtaken, one for the repeat that found the file
    // unchanged. The repeat starts from the new content, which is why numStartups and the new
    // entry are both there afterwards.
    EXPECT_EQ(calls, 2);
    std::string text = read_file(file);
    EXPECT_NE(text.find(R"("numStartups": 42)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("neu": {)"), std::string::npos) << text;
    EXPECT_EQ(dir_names(home), std::vector<std::string>{".claude.json"});
}

TEST_F(McpFile, ListingReadsForeignEntriesLeniently) {
    write_file(file, R"({"mcpServers": {
        "b": {"type": "http", "url": "https://x", "args": ["a", 1, "b"], "env": {"K": "V", "N": 2}},
        "a": "kein Objekt",
        "c": {"command": "run", "type": 7}}})");
    auto listed = list_mcp_servers();
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::string json;
    for (auto& s : *listed) json += velmora::dump_json(velmora::OrderedJson(s)) + "\n";
    // Members of the wrong type are dropped or replaced by defaults, and no entry is skipped: args
    // loses the 1, env loses N, the type 7 becomes "stdio", and the plain string under "a" yields
    // a record of defaults. The url of "b" has no place in the record.
    EXPECT_EQ(json,
              "{\"name\":\"a\",\"type\":\"stdio\",\"command\":\"\",\"args\":[],\"env\":{}}\n"
              "{\"name\":\"b\",\"type\":\"http\",\"command\":\"\",\"args\":[\"a\",\"b\"],\"env\":{\"K\":\"V\"}}\n"
              "{\"name\":\"c\",\"type\":\"stdio\",\"command\":\"run\",\"args\":[],\"env\":{}}\n");
}

TEST(McpCommands, ChangesReachTheDaemonAndTheLastRemovalSendsNothing) {
    BridgeWorld w(false);
    auto app = w.app;
    FakeDaemonEnd daemon(*w.state);
    write_file(w.dir / ".claude.json",
               R"({"mcpServers": {"web": {"type": "http", "url": "https://x", "timeout": 1.50}}})");
    // The JSON library reads {"-y"} as an array of one string and {{"A", "1"}} as an object,
    // because there every element is a pair that starts with a string.
    auto added = run_command(*app, &velmora::cmd_add_mcp_server, "add_mcp_server",
                             {{"name", "fs"}, {"command", "npx"}, {"args", {"-y"}}, {"env", {{"A", "1"}}}});
    ASSERT_TRUE(added.ok()) << added.text();
    EXPECT_EQ(added.text(), "\"MCP-Server 'fs' hinzugefügt\"");
    EXPECT_TRUE(w.log.has("🔌 MCP-Hub: 2 Server gefunden: fs, web"));
    // The daemon gets the whole entries, with url and timeout, unlike the shorter records of the
    // listing. The timeout is sent as a parsed number, so 1.50 arrives as 1.5.
    EXPECT_EQ(daemon.read_line(),
              R"({"command":"set-mcp-servers","id":"req-1","servers":{"fs":{"args":["-y"],"command":"npx",)"
              R"("env":{"A":"1"},"type":"stdio"},"web":{"timeout":1.5,"type":"http","url":"https://x"}}})");

    auto listed = run_command(*app, &velmora::cmd_list_mcp_servers, "list_mcp_servers");
    EXPECT_EQ(listed.text(), R"([{"name":"fs","type":"stdio","command":"npx","args":["-y"],"env":{"A":"1"}},)"
                             R"({"name":"web","type":"http","command":"","args":[],"env":{}}])");

    ASSERT_TRUE(run_command(*app, &velmora::cmd_remove_mcp_server, "remove_mcp_server", {{"name", "web"}}).ok());
    EXPECT_NE(daemon.read_line().find(R"("id":"req-2")"), std::string::npos);
    // This leaves mcpServers empty, which is logged instead of sent. There is no line to read for
    // it; the id of the next request proves the silence further down.
    ASSERT_TRUE(run_command(*app, &velmora::cmd_remove_mcp_server, "remove_mcp_server", {{"name", "fs"}}).ok());
    EXPECT_TRUE(w.log.has("ℹ️ Keine MCP-Server in ~/.claude.json konfiguriert"));
    EXPECT_NE(read_file(w.dir / ".claude.json").find(R"("mcpServers": {})"), std::string::npos);

    // Arguments of the wrong shape are refused before the file is touched.
    for (const Json& env : {Json(nullptr), Json{{"A", 1}}, Json::array()}) {
        auto r = run_command(*app, &velmora::cmd_add_mcp_server, "add_mcp_server",
                             {{"name", "z"}, {"command", "c"}, {"args", Json::array()}, {"env", env}});
        EXPECT_FALSE(r.ok()) << env.dump();
    }
    EXPECT_FALSE(run_command(*app, &velmora::cmd_add_mcp_server, "add_mcp_server",
                             {{"name", "z"}, {"command", "c"}, {"args", {1}}, {"env", Json::object()}})
                     .ok());
    EXPECT_EQ(read_file(w.dir / ".claude.json").find("\"z\""), std::string::npos);
    // The removal that sent nothing took no id: the next request is req-3.
    ASSERT_TRUE(velmora::bridge::send_bridge_request(*app, "stop", "").ok());
    EXPECT_NE(daemon.read_line().find(R"("id":"req-3")"), std::string::npos);
}

}  // namespace
}  // namespace bridge_test
