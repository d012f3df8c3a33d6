// The line protocol: request lines as written, the strict decoder of incoming lines and the payload
// records.
#include "bridge_fixture.hpp"

#include "bridge/protocol.hpp"

#include <cmath>
#include <optional>

using namespace bridge_test;
using namespace velmora::bridge;

namespace {

// Gives the error text of a refused line and an empty string for an accepted one, so a line that
// is wrongly accepted shows up as a mismatch with the expected text.
std::string decode_error(std::string_view line) {
    auto r = parse_bridge_message(line);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    return "";
}

TEST(RequestLines, EachKindHasItsKeysSortedAndIdsCountUp) {
    BridgeWorld w(false);
    FakeDaemonEnd daemon(*w.state);
    // The key for the text depends on the command: mode, model, context, or message for the rest,
    // including unknown commands. Context and resume id go out with "message" alone, and an empty
    // context is left out like an absent one. The ids follow the position in the table, so a row
    // put in the middle shifts the ids after it.
    struct Case {
        std::string command, text;
        std::optional<std::string> context, resume;
        std::string line;
    } cases[] = {
        {"message", "hallo", "ctx", "sess-1",
         R"({"command":"message","context":"ctx","id":"req-1","message":"hallo","resumeSessionId":"sess-1"})"},
        {"message", "hallo", "", std::nullopt, R"({"command":"message","id":"req-2","message":"hallo"})"},
        {"set-mode", "experten", "ignored", "ignored", R"({"command":"set-mode","id":"req-3","mode":"experten"})"},
        {"set-model", "haiku", {}, {}, R"({"command":"set-model","id":"req-4","model":"haiku"})"},
        {"set-context", "sticky", {}, {}, R"({"command":"set-context","context":"sticky","id":"req-5"})"},
        {"stop", "", {}, {}, R"({"command":"stop","id":"req-6","message":""})"},
        {"anything", "x", "c", "r", R"({"command":"anything","id":"req-7","message":"x"})"},
    };
    for (const auto& c : cases) {
        auto id = send_bridge_request(*w.app, c.command, c.text, c.context, c.resume);
        ASSERT_TRUE(id.ok()) << id.error();
        EXPECT_EQ(daemon.read_line(), c.line) << c.command;
    }
}

TEST(RequestLines, TextWithBreaksQuotesControlsAndEmojiStaysOneLine) {
    BridgeWorld w(false);
    FakeDaemonEnd daemon(*w.state);
    std::string text = "Zeile 1\nZeile \"2\"\t\\ \x01 \x1f 😀 ü";
    ASSERT_TRUE(send_bridge_request(*w.app, "message", text).ok());
    EXPECT_EQ(
        daemon.read_line(),
        "{\"command\":\"message\",\"id\":\"req-1\",\"message\":\"Zeile 1\\nZeile \\\"2\\\"\\t\\\\ \\u0001 \\u001f 😀 ü\"}");
}

TEST(RequestLines, FailedSendsUseUpTheirIds) {
    BridgeWorld w(false);
    // Nothing is connected yet. The id is taken before that is noticed, so this failure uses up
    // req-1 and the next one req-2.
    auto first = send_bridge_request(*w.app, "message", "a");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), "Bridge nicht verbunden");

    // A daemon that went away: the write fails with the system's broken-pipe text, program alive.
    {
        int sv[2];
        // With one end closed, a write to the other fails with EPIPE, which is 32 on Linux. It
        // also raises SIGPIPE, whose default action ends the process, so the sending code has to
        // keep that signal away for the test to get any further.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ::close(sv[0]);
        // The guard lives until the end of this block, so the state is unlocked again when the
        // next send begins.
        auto g = w.state->lock();
        UdsConnection c;
        c.stream = velmora::UniqueFd(sv[1]);
        store_connection(g.value().get(), std::move(c));
    }
    auto second = send_bridge_request(*w.app, "stop", "");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Broken pipe (os error 32)");

    FakeDaemonEnd daemon(*w.state);
    // The object's members are put beside command and id and sorted with them. A null member is
    // sent as null, whereas an absent context in a plain request is left out.
    auto third = send_bridge_object(*w.app, "set-ollama-config", Json{{"endpoint", nullptr}, {"model", "m"}});
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third.value(), "req-3");
    EXPECT_EQ(daemon.read_line(), R"({"command":"set-ollama-config","endpoint":null,"id":"req-3","model":"m"})");
}

TEST(RequestLines, ConcurrentSendersNeverInterleaveAndIdsArriveInOrder) {
    BridgeWorld w(false);
    FakeDaemonEnd daemon(*w.state);
    std::string big(100000, 'x');  // larger than a socket buffer: a partial write must be completed
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(send_bridge_request(*w.app, "message", big).ok());
        });
    // Reads while the senders are still running. Joining them first would hang: 40 messages of
    // 100000 bytes do not fit into the socket buffer, and the senders would wait for a reader.
    for (int n = 1; n <= 40; ++n) {
        auto line = Json::parse(daemon.read_line());
        // Four threads with ten sends each give req-1 to req-40. They arrive in this order only if
        // taking the id and writing the line are one step; otherwise a thread with a later id
        // could write first.
        EXPECT_EQ(line["id"], "req-" + std::to_string(n));
        EXPECT_EQ(line["message"].get<std::string>().size(), big.size());
    }
    for (auto& t : threads) t.join();
}

TEST(Decoder, ReadsFieldsTreatsNullAsAbsentAndIgnoresUnknownKeys) {
    auto r = parse_bridge_message(
        R"({"type":"event","event":"text","payload":{"text":"hi","a":{"b":[1,2.5,-3,true,null]}},"extra":[1],"id":null})");
    // The streamed std::get is evaluated only when the check has failed, which is when the variant
    // holds the error string. On a decoded message it would throw.
    ASSERT_TRUE(std::holds_alternative<BridgeMessage>(r)) << std::get<std::string>(r);
    const auto& m = std::get<BridgeMessage>(r);
    EXPECT_EQ(m.type, "event");
    EXPECT_EQ(m.event, "text");
    // The dump has its keys sorted, so "a" comes before "text" although it arrived second. Nulls
    // inside the payload are kept; only a null field of the message itself counts as absent.
    EXPECT_EQ(m.payload->dump(), R"({"a":{"b":[1,2.5,-3,true,null]},"text":"hi"})");
    EXPECT_FALSE(m.id);

    auto nullpayload =
        std::get<BridgeMessage>(parse_bridge_message(R"({"type":"event","event":"ready","payload":null})"));
    EXPECT_FALSE(nullpayload.payload);

    auto esc = std::get<BridgeMessage>(parse_bridge_message(R"({"type":"\u00fc\ud83d\ude00\n\/"})"));
    EXPECT_EQ(esc.type, "ü😀\n/");
}

TEST(Decoder, OverflowAndUnderflowFollowTheValuesMagnitude) {
    const std::string zeros(400, '0');
    struct Case {
        std::string number;
        // What counts is the value as a whole, not the exponent or the number of digits. A 1 with
        // 400 zeros and e-390 is 10^400 * 10^-390 = 1e10 and is read, while the same digits with
        // e-1 give 10^399 and are refused. Values too small for a double become zero and keep
        // their sign.
        std::optional<double> value;  // nullopt: "number out of range"
    } cases[] = {
        {"1" + zeros + ".5", std::nullopt},
        {"1" + zeros + "e-1", std::nullopt},
        {"-1" + zeros + ".5", std::nullopt},
        {"0.5e400", std::nullopt},
        {"1e400", std::nullopt},
        {"1" + zeros + "e-390", 1e10},  // a long mantissa inside the range is read
        {"0.1e309", 1e308},
        {"1e-400", 0.0},
        {"0." + zeros + "1", 0.0},
        {"100e-402", 0.0},
        {"-1e-400", -0.0},
    };
    const std::string head = R"({"type":"e","payload":)";
    for (const auto& c : cases) {
        auto r = parse_bridge_message(head + c.number + "}");
        if (!c.value) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.number;
            // The error points at the last character of the number. The head has 22 characters, so
            // 1e400 ends in column 27.
            EXPECT_EQ(std::get<std::string>(r),
                      "number out of range at line 1 column " + std::to_string(head.size() + c.number.size()));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<BridgeMessage>(r)) << c.number << ": " << std::get<std::string>(r);
        double d = std::get<BridgeMessage>(r).payload->get<double>();
        EXPECT_EQ(d, *c.value) << c.number;
        // -0.0 == 0.0 holds, so the comparison before this one cannot tell the two zeros apart.
        EXPECT_EQ(std::signbit(d), std::signbit(*c.value)) << c.number;
    }
}

TEST(Decoder, RejectsWithPositionedErrorTexts) {
    // Columns count from 1 and start again after a line break; empty input gives column 0. A
    // missing field is reported at the closing brace, column 16 in the first row. A duplicate is
    // reported at the end of the second key, before its value is read: in the second row the first
    // pair and its comma fill 16 columns and the key six more, which makes 22.
    struct Case {
        std::string line, error;
    } cases[] = {
        {R"({"event":"text"})", "missing field `type` at line 1 column 16"},
        {R"({"type":"event","type":"response"})", "duplicate field `type` at line 1 column 22"},
        {R"({"type":"event","event":"a","x":1,"event":"b"})", "duplicate field `event` at line 1 column 41"},
        {"[1,2]", "invalid type: sequence, expected struct BridgeMessage at line 1 column 5"},
        {"\"hallo\"", "invalid type: string \"hallo\", expected struct BridgeMessage at line 1 column 7"},
        {"42", "invalid type: integer `42`, expected struct BridgeMessage at line 1 column 2"},
        {"null", "invalid type: null, expected struct BridgeMessage at line 1 column 4"},
        {R"({"type":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{\"type\":\"event\"", "EOF while parsing an object at line 1 column 15"},
        {"{\"type\":\"ev", "EOF while parsing a string at line 1 column 11"},
        {"{type:1}", "key must be a string at line 1 column 2"},
        {R"({"type":"event",})", "trailing comma at line 1 column 17"},
        {R"({"type":"event"} x)", "trailing characters at line 1 column 18"},
        {R"({"type":"event" "x":1})", "expected `,` or `}` at line 1 column 17"},
        {R"({"type":"a\qb"})", "invalid escape at line 1 column 12"},
        {"{\"type\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {R"({"type":"e","payload":tru})", "expected ident at line 1 column 26"},
        {R"({"type":"e","payload":01})", "invalid number at line 1 column 24"},
        {R"({"type":"e","payload":1e999})", "number out of range at line 1 column 27"},
        {R"({"type":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
        {"{\"type\":\n\"e\",\n\"type\":1}", "duplicate field `type` at line 3 column 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.line), c.error) << c.line;
}

TEST(Decoder, DeepNestingIsRefusedNotACrash) {
    std::string deep = R"({"type":"e","payload":)" + std::string(100000, '[');
    // Compares the start of the text alone, since the column depends on how deep the limit lies. A
    // parser that went one call deeper for each of the 100000 brackets could exhaust the stack
    // first.
    EXPECT_EQ(decode_error(deep).rfind("recursion limit exceeded at line 1 column", 0), 0u) << decode_error(deep);
}

TEST(Decoder, PayloadRecordsAcceptOnlyTheirShapes) {
    // Both records are read from the same payload, and each checks just the members it knows. An
    // agent's code has to be a whole number in the signed 32-bit range, so -2147483648 passes and
    // 2147483648 does not, while the tool record ignores it. The tool record in turn insists on a
    // string output and a boolean success. Both need a string id.
    struct Case {
        std::string payload;
        bool agent_ok, tool_ok;
    } cases[] = {
        {R"({"id":"a","type":"Explore","task":"t","code":-2147483648})", true, true},
        {R"({"id":"a","code":2147483648})", false, true},
        {R"({"id":"a","code":1.5})", false, true},
        {R"({"id":"a","output":{"x":1}})", true, false},
        {R"({"id":"a","success":"yes"})", true, false},
        {R"({"id":"a","tool":"Bash","input":{"cmd":"ls"},"output":"ok","success":false})", true, true},
        {R"({"tool":"Bash"})", false, false},
        {R"({"id":5})", false, false},
        {R"("a")", false, false},
    };
    for (const auto& c : cases) {
        Json v = Json::parse(c.payload);
        EXPECT_EQ(agent_event_from_value(v).has_value(), c.agent_ok) << c.payload;
        EXPECT_EQ(tool_event_from_value(v).has_value(), c.tool_ok) << c.payload;
    }
    // A null in an optional member counts as absent and does not refuse the record.
    auto e = agent_event_from_value(Json::parse(R"({"id":"a","type":null})"));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->type);
}

}  // namespace
