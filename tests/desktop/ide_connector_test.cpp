// The IDE connector against a real WebSocket server in the test: connect outcomes, request frames,
// replies matched by id in any order, what is not a reply, time-outs, lost connections, disconnect
// and reconnect while calls wait, and the commands as the dispatcher runs them.
#include "core/dispatcher.hpp"
#include "core/unique_fd.hpp"
#include "core/worker_pool.hpp"
#include "desktop/ide_client.hpp"
#include "desktop/ide_commands.hpp"
#include "desktop/ide_connection.hpp"
#include "desktop/ide_test_server.hpp"
#include "desktop/ide_wire.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::IdeTestPeer;
using testing::IdeTestServer;

// Throws if the frame is not JSON or has no text id, which ends the test instead of letting it go
// on with an empty id.
std::string id_of(const std::string& frame) { return Json::parse(frame).at("id").get<std::string>(); }

// The frame text with every "$" replaced by the request's id.
std::string with_id(std::string text, const std::string& id) {
    // The search goes on behind the inserted id, so the inserted text is not scanned again. With
    // id "ab", {"id":"$"} becomes {"id":"ab"}.
    for (auto at = text.find('$'); at != std::string::npos; at = text.find('$', at + id.size()))
        text.replace(at, 1, id);
    return text;
}

// Answers every request with {"command": ..., "args": ...} as its result.
void echo(IdeTestPeer& peer, const std::string& frame) {
    // Sending the command and arguments back lets a test see both what arrived and that the answer
    // reached the right caller.
    Json request = Json::parse(frame);
    Json result = {{"command", request["command"]}, {"args", request["args"]}};
    peer.send(dump_json(Json{{"id", request["id"]}, {"result", result}}));
}

// A loopback TCP port nothing listens on (bound once, then released).
std::uint16_t unused_port() {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    // The port stays 0, which makes the kernel pick a free one; getsockname then reads which.
    // UniqueFd closes the socket on return, and from then on connecting to that port is refused.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    return ntohs(addr.sin_port);
}

// Wraps the callback operations in futures so that a test can start several and wait for each when
// it chooses.
class IdeConnectorTest : public ::testing::Test {
protected:
    IdeConnectorTest() { app.pool = &pool; }

    // Starts an attempt; its reply comes when the attempt's outcome is known.
    std::future<Result<OrderedJson>> start_connect(std::optional<std::uint16_t> port,
                                                   std::chrono::milliseconds deadline = ide::kConnectDeadline) {
        // The reply may come on another thread after this function has returned. Shared ownership
        // keeps the promise alive until then and lets the callback be copied, which a bare promise
        // would not.
        auto reply = std::make_shared<std::promise<Result<OrderedJson>>>();
        auto answer = reply->get_future();
        ide::connect(
            connector, port, [reply](Result<OrderedJson> r) { reply->set_value(std::move(r)); }, deadline);
        return answer;
    }
    // The attempt's outcome (the operation's own reply).
    OrderedJson connect_to(std::optional<std::uint16_t> port,
                           std::chrono::milliseconds deadline = ide::kConnectDeadline) {
        auto r = start_connect(port, deadline).get();
        // A connection that could not be made is still a value, with the reason in last_error.
        // This throws just for an error of the operation itself, such as a poisoned lock.
        if (!r) throw std::runtime_error(r.error());
        return r.value();
    }
    // Connects and waits until the handshake is recorded.
    void connect_up(std::uint16_t port) {
        // This helper returns void because the ASSERT macros leave the function they stand in with
        // a plain return.
        connect_to(port);
        ASSERT_TRUE(eventually([&] { return status()["connected"] == true; }));
    }

    std::future<Result<Json>> start_call(std::string command, Json args = Json::object(),
                                         std::chrono::milliseconds timeout = 5s) {
        // Shared for the same reason as in start_connect: the answer, or the time-out, comes after
        // this function has returned.
        auto reply = std::make_shared<std::promise<Result<Json>>>();
        auto answer = reply->get_future();
        ide::call(
            app, *connector, std::move(command), std::move(args),
            [reply](Result<Json> r) { reply->set_value(std::move(r)); }, timeout);
        return answer;
    }
    // Blocks until the answer or the time-out, so the server's handler has to run on a thread of
    // its own.
    Result<Json> call_now(std::string command, Json args = Json::object(), std::chrono::milliseconds timeout = 5s) {
        return start_call(std::move(command), std::move(args), timeout).get();
    }

    OrderedJson status() {
        auto r = ide::status(*connector);
        if (!r) throw std::runtime_error(r.error());
        return r.value();
    }

    // Members are destroyed in reverse order: the connector reference goes first and the pool
    // last, so app.pool stays valid for as long as app exists. The connector is shared because
    // ide::connect takes a shared pointer, while the other operations take a reference.
    WorkerPool pool{2, 16};
    AppContext app;
    std::shared_ptr<IdeConnector> connector = std::make_shared<IdeConnector>();
};

// An unexpected success is turned into text too, so a failing comparison prints the value received
// and error() is not called on a good result.
std::string error_of(const Result<Json>& r) { return r ? "kein Fehler: " + dump_json(r.value()) : r.error(); }

std::size_t open_descriptors() {
    std::size_t n = 0;
    // The count includes the descriptor the iteration itself opens. It is there in each count, so
    // two counts can still be compared.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
         ++it)
        ++n;
    return n;
}

// A loopback port that takes connections (the kernel completes them) and never says a word.
struct SilentListener {
    // Nothing calls accept: the kernel finishes the TCP connections and keeps them in the backlog.
    // A backlog of 256 leaves ample room for the 20 attempts of the test below.
    SilentListener() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd.get(), 256) != 0 ||
            getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no listener");
        port = ntohs(addr.sin_port);
    }
    // Holds the listener open for the object's lifetime; closing it would turn the silence into a
    // refused connection.
    UniqueFd fd;
    std::uint16_t port = 0;
};

TEST_F(IdeConnectorTest, HandshakeThatNeverFinishesEndsOnDisconnectAndAtItsDeadline) {
    SilentListener silent;
    // The connector's own thread and context exist from the first connect on.
    connect_to(unused_port());
    ASSERT_TRUE(eventually([&] { return status()["last_error"].is_string(); }));
    // Taken after a first finished attempt, otherwise the descriptors of the connector's own
    // thread and context would look like a leak.
    const std::size_t before = open_descriptors();

    // Drops the reply, because these attempts are judged by the descriptors and the status.
    auto start = [&](std::chrono::milliseconds deadline) {
        ide::connect(
            connector, silent.port, [](Result<OrderedJson>) {}, deadline);
    };
    // The 60 s deadline is far beyond the wait below, so it cannot be what closes these attempts.
    // Each new one replaces the one before, and disconnect ends the last.
    for (int i = 0; i < 20; ++i) start(60s);
    ASSERT_TRUE(ide::disconnect(*connector).ok());
    // Sockets are closed on the connector's thread, so the count comes down some time after
    // disconnect has returned.
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; })) << open_descriptors() << " > " << before;

    // Now the short deadline has to end the attempt, with no disconnect to help.
    start(300ms);
    EXPECT_TRUE(eventually([&] {
        auto error = status()["last_error"];
        return error.is_string() &&
               error.get<std::string>().find("keine Antwort auf den WebSocket-Handshake") != std::string::npos;
    })) << dump_json(status());
    EXPECT_EQ(status()["connected"], false);
    // After a failed attempt the error is the closed channel, not the "not connected" hint that
    // follows a disconnect.
    EXPECT_EQ(error_of(call_now("ping")), ide::kChannelClosedText);
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; })) << open_descriptors() << " > " << before;
}

TEST_F(IdeConnectorTest, FailedConnectSaysWhyInGerman) {
    const std::uint16_t dead = unused_port();
    OrderedJson failed = connect_to(dead);
    ASSERT_TRUE(failed["last_error"].is_string());
    // rfind with position 0 can match at the start alone, so a result of 0 means "begins with".
    // Whatever follows the hint in the message is left open.
    EXPECT_EQ(failed["last_error"].get<std::string>().rfind(
                  "Verbindung zu ws://127.0.0.1:" + std::to_string(dead) +
                      " fehlgeschlagen: Verbindung abgelehnt (läuft die Extension auf diesem Port?)",
                  0),
              0u)
        << failed["last_error"];
}

TEST_F(IdeConnectorTest, ReplyOverTheLimitFailsOnlyItsCall) {
    // "big" is answered past the limit, with its id after the result; anything else is echoed.
    IdeTestServer server([](IdeTestPeer& peer, const std::string& frame) {
        Json request = Json::parse(frame);
        // The result alone is kMaxReplyBytes long, so the rest of the frame pushes it over the
        // limit. With the id at the very end, the connector has to get past the oversized result
        // to learn whose call failed.
        if (request["command"] == "big")
            peer.send(R"({"result":")" + std::string(ide::kMaxReplyBytes, 'x') + R"(","id":")" +
                      request["id"].get<std::string>() + R"("})");
        else echo(peer, frame);
    });
    connect_up(server.port());
    // One call before and one after the big one, all three started before any answer is read, to
    // show that neither neighbour is lost with it.
    auto first = start_call("getFile");
    auto big = start_call("big");
    auto last = start_call("ping");
    EXPECT_EQ(error_of(big.get()), ide::kReplyTooLargeText);
    EXPECT_TRUE(first.get().ok());
    EXPECT_TRUE(last.get().ok());
    // The connection goes on: later calls are answered on it.
    auto later = call_now("later");
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(later.value()["command"], "later");
    EXPECT_EQ(dump_json(status()),
              R"({"connected":true,"port":)" + std::to_string(server.port()) + R"(,"last_error":null})");
    // One connection in total: the oversized reply did not lead to a quiet reconnect.
    EXPECT_EQ(server.opened(), 1);

    // The id is read from the frame alone, wherever it stands; no text id, no caller.
    EXPECT_EQ(ide::response_frame_id(R"({"result":{"id":"tief"},"id":"oben"})"), "oben");
    EXPECT_EQ(ide::response_frame_id(R"({"id":7})"), std::nullopt);
    EXPECT_EQ(ide::response_frame_id(R"([{"id":"x"}])"), std::nullopt);
    // Text after the object means the frame as a whole is not JSON, so an id that could be read is
    // not used either.
    EXPECT_EQ(ide::response_frame_id(R"({"id":"x"} junk)"), std::nullopt);
}

TEST_F(IdeConnectorTest, ConnectAnswersThisAttemptsOutcome) {
    // An earlier attempt on a dead port leaves its error behind.
    const std::uint16_t dead = unused_port();
    ASSERT_TRUE(connect_to(dead)["last_error"].is_string());

    // A listener that answers the handshake after 1.5 s: the reply waits for it and says connected
    // on this port, the earlier error gone.
    IdeTestServer slow(echo);
    // The server keeps the handshake back until release, which a second thread calls because
    // connect_to blocks this one.
    slow.hold();
    std::thread release([&] {
        std::this_thread::sleep_for(1500ms);
        slow.release();
    });
    OrderedJson up = connect_to(slow.port());
    release.join();
    EXPECT_EQ(dump_json(up), R"({"connected":true,"port":)" + std::to_string(slow.port()) + R"(,"last_error":null})");
    // The reply and a status asked for afterwards must agree, down to the order of the keys.
    EXPECT_EQ(dump_json(status()), dump_json(up));

    // A silent one: this port's own error, once its handshake deadline has passed.
    SilentListener silent;
    OrderedJson failed = connect_to(silent.port, 300ms);
    EXPECT_EQ(failed["connected"], false);
    EXPECT_EQ(failed["port"], silent.port);
    // The message gives the deadline in whole seconds: the 300 ms set here appear as "1 s", not as
    // 0.
    EXPECT_EQ(failed["last_error"], "Verbindung zu ws://127.0.0.1:" + std::to_string(silent.port) +
                                        " fehlgeschlagen: keine Antwort auf den WebSocket-Handshake innerhalb von 1 s");
    EXPECT_EQ(dump_json(status()), dump_json(failed));

    // An attempt given up for a newer one before its handshake ended answers that it connected
    // nowhere, without an error of its own; the newer one's outcome stands.
    IdeTestServer held(echo);
    held.hold();
    std::promise<Result<OrderedJson>> given_up;
    // Capturing the local promise by reference works because the test waits for its answer before
    // the promise goes out of scope.
    ide::connect(connector, held.port(), [&](Result<OrderedJson> r) { given_up.set_value(std::move(r)); });
    // Starting this attempt is what makes the held one give up; its handshake is still held at
    // this point.
    OrderedJson newer = connect_to(dead);
    auto first = given_up.get_future().get();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(dump_json(first.value()),
              R"({"connected":false,"port":)" + std::to_string(held.port()) + R"(,"last_error":null})");
    held.release();
    EXPECT_EQ(newer["port"], dead);
    // The held handshake may go on after the release, but it must not overwrite the newer
    // attempt's status.
    EXPECT_EQ(dump_json(status()), dump_json(newer));
}

TEST_F(IdeConnectorTest, NeverConnectedOrDisconnectedCallsFailWithTheHint) {
    // Before the first connect the status already names the default port.
    EXPECT_EQ(dump_json(status()), R"({"connected":false,"port":7890,"last_error":null})");
    EXPECT_EQ(error_of(call_now("ping")), ide::kNotConnectedText);

    IdeTestServer server(echo);
    connect_up(server.port());
    ASSERT_TRUE(ide::disconnect(*connector).ok());
    EXPECT_EQ(status()["connected"], false);
    // Same hint as before the first connect: disconnect leaves no closed queue behind, as a failed
    // attempt would.
    EXPECT_EQ(error_of(call_now("ping")), ide::kNotConnectedText);
    // Nothing used the connection any more: it is closed at once.
    EXPECT_TRUE(eventually([&] { return server.closed() == 1; }));
}

TEST_F(IdeConnectorTest, ConnectRepliesTheOutcomeAfterItsPause) {
    // Nothing listening: the reply already shows the failure, and the dead queue refuses calls.
    const std::uint16_t dead = unused_port();
    // The outcome is in the reply itself, so the checks below read it without asking for the
    // status.
    OrderedJson failed = connect_to(dead);
    EXPECT_EQ(failed["connected"], false);
    EXPECT_EQ(failed["port"], dead);
    ASSERT_TRUE(failed["last_error"].is_string());
    EXPECT_FALSE(failed["last_error"].get<std::string>().empty());
    // The failed attempt's queue may still be closing on the connector thread when its reply comes.
    EXPECT_TRUE(eventually([&] { return error_of(call_now("ping")) == ide::kChannelClosedText; }));

    // A working extension: connected, and the earlier error is gone.
    IdeTestServer server(echo);
    OrderedJson up = connect_to(server.port());
    EXPECT_EQ(dump_json(up), R"({"connected":true,"port":)" + std::to_string(server.port()) + R"(,"last_error":null})");

    // The handshake asks for "/" with the protocol's own headers only: no subprotocol, no
    // extension, no encoding.
    ASSERT_EQ(server.handshakes().size(), 1u);
    EXPECT_EQ(server.handshakes()[0].path, "/");
    // The whole set is compared, so one additional header, such as sec-websocket-protocol or
    // sec-websocket-extensions, makes this fail.
    EXPECT_EQ(server.handshakes()[0].headers,
              (std::set<std::string>{"connection", "host", "sec-websocket-key", "sec-websocket-version", "upgrade"}));
}

TEST_F(IdeConnectorTest, ConnectWithoutPortUsesTheDefaultNotTheLastPort) {
    // Puts a different port into the status first, so a connector that fell back on the last port
    // would be found out.
    connect_to(unused_port());
    // Holds whether or not something listens on 7890 on this machine, because just the port is
    // compared.
    EXPECT_EQ(connect_to(std::nullopt)["port"], 7890);
    EXPECT_EQ(status()["port"], 7890);
}

TEST_F(IdeConnectorTest, RequestFramesCarryFreshIdsAndPassCommandAndArgsUnchanged) {
    IdeTestServer server(echo);
    connect_up(server.port());

    auto ping = call_now("ping");
    ASSERT_TRUE(ping.ok()) << ping.error();
    EXPECT_EQ(ping.value(), (Json{{"command", "ping"}, {"args", Json::object()}}));
    // An array with mixed and nested values: the arguments need not be an object and have to
    // arrive with types and nesting intact.
    Json args = Json::array({1, "zwei", nullptr, Json{{"tief", Json::array({true})}}});
    auto other = call_now("openFile", args);
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ(other.value()["args"], args);

    auto frames = server.frames();
    ASSERT_EQ(frames.size(), 2u);
    // The pattern is a version 4 UUID: the third group begins with 4, the fourth with 8, 9, a or
    // b. It also fixes the order of the keys and allows no blanks between them.
    const std::regex ping_frame(
        R"(\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","command":"ping","args":\{\}\})");
    EXPECT_TRUE(std::regex_match(frames[0], ping_frame)) << frames[0];
    EXPECT_NE(id_of(frames[0]), id_of(frames[1]));
}

TEST_F(IdeConnectorTest, RepliesInReverseOrderReachTheirOwnCallers) {
    std::string first_frame;  // server thread only
    IdeTestServer server([&](IdeTestPeer& peer, const std::string& frame) {
        // The first request is just remembered. The second sets off both answers, its own first,
        // so matching replies by arrival order would swap the results.
        if (first_frame.empty()) {
            first_frame = frame;
            return;
        }
        peer.send(with_id(R"({"id":"$","result":"zweite"})", id_of(frame)));
        peer.send(with_id(R"({"id":"$","result":"erste"})", id_of(first_frame)));
    });
    connect_up(server.port());

    auto first = start_call("eins");
    // The server must have seen "eins" before "zwei" is sent, so that it is certain which request
    // it holds back.
    ASSERT_TRUE(eventually([&] { return server.frames().size() == 1; }));
    auto second = start_call("zwei");
    EXPECT_EQ(first.get().value(), "erste");
    EXPECT_EQ(second.get().value(), "zweite");
}

TEST_F(IdeConnectorTest, ReplyShapesDecideTheAnswer) {
    struct Case {
        const char* reply;  // "$" stands for the request's id
        // Set when the call should succeed; error is then nullptr. A non-null error, even an empty
        // one, means the call should fail with that text.
        std::optional<Json> result;
        const char* error;
    };
    // What the rows settle: a text error wins over a result, even when it is empty; an error of
    // null counts as none; a missing result reads as null. Key order, unknown keys and blanks
    // around the object make no difference.
    const std::vector<Case> cases = {
        {R"({"id":"$","error":"kaputt","result":5})", std::nullopt, "kaputt"},
        {R"({"result":{"a":1},"error":"","id":"$"})", std::nullopt, ""},
        {R"({"id":"$","result":null})", Json(nullptr), nullptr},
        {R"({"id":"$"})", Json(nullptr), nullptr},
        {R"({"id":"$","error":null,"result":[1,"zwei"]})", Json::array({1, "zwei"}), nullptr},
        {R"( {"zusatz":true,"result":{"a":{"b":2}},"id":"$"} )", Json{{"a", {{"b", 2}}}}, nullptr},
        {R"({"id":"$","result":"grüß dich 👋"})", Json("grüß dich 👋"), nullptr},
    };
    IdeTestServer server([&](IdeTestPeer& peer, const std::string& frame) {
        Json request = Json::parse(frame);
        // The command is the row's index as text: "3" selects the row whose reply has nothing but
        // an id, and the expected answer is null.
        const Case& c = cases.at(std::stoul(request["command"].get<std::string>()));
        peer.send(with_id(c.reply, request["id"].get<std::string>()));
    });
    connect_up(server.port());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].reply);
        auto answer = call_now(std::to_string(i));
        // Tests the pointer, not the text, so the row with the empty error message is checked here
        // too.
        if (cases[i].error) {
            EXPECT_EQ(error_of(answer), cases[i].error);
        } else {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_EQ(answer.value(), *cases[i].result);
        }
    }
}

TEST_F(IdeConnectorTest, FramesThatAreNoRepliesChangeNothing) {
    // Several of these carry the right id but break the form in another way: an error that is not
    // text, something after the object, or an array around the id. Others are not JSON, lack a
    // text id, or name an id nobody waits for.
    const std::vector<std::string> not_replies = {
        "kein JSON",
        R"({"result":"ohne id"})",
        R"({"id":5,"result":"id als Zahl"})",
        R"({"id":"$","error":5,"result":"Fehler als Zahl"})",
        R"({"id":"$","result":"mit Nachsatz"} x)",
        R"({"id":"$","result":"doppelt"}{"id":"$"})",
        R"(["$"])",
        R"({"id":"unbekannt","result":"fremde id"})",
    };
    IdeTestServer server([&](IdeTestPeer& peer, const std::string& frame) {
        const std::string id = id_of(frame);
        // These go out ahead of the real reply and on the same connection. If one were taken as
        // the answer, the call would end with its content and not with "echt".
        for (const auto& text : not_replies) peer.send(with_id(text, id));
        // The content would be a perfect reply; being sent as a binary frame is what rules it out.
        peer.send_binary(with_id(R"({"id":"$","result":"binär"})", id));
        peer.send(with_id(R"({"id":"$","result":"echt"})", id));
    });
    connect_up(server.port());

    auto answer = call_now("ping");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), "echt");
    EXPECT_EQ(status()["connected"], true);
}

TEST_F(IdeConnectorTest, UnansweredCallTimesOutAndItsLateAnswerIsDropped) {
    // Written by the test thread and read on the server's thread, hence atomic.
    std::atomic<bool> answer_now{false};
    IdeTestServer server([&](IdeTestPeer& peer, const std::string& frame) {
        // Until the flag is set, the server sends frames that are no replies, so the link is busy
        // while the call still runs into its time-out.
        if (answer_now) return echo(peer, frame);
        peer.send("kein JSON");
        peer.send(R"({"result":"ohne id"})");
    });
    connect_up(server.port());

    EXPECT_EQ(error_of(call_now("still", Json::object(), 300ms)), ide::kCallTimeoutText);
    const std::string late_id = id_of(server.frames().at(0));
    // Sent before the next request on the same connection, so the connector meets it first and has
    // to discard it without disturbing the call that follows.
    server.send_latest(with_id(R"({"id":"$","result":"zu spät"})", late_id));
    answer_now = true;
    auto next = call_now("danach");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value()["command"], "danach");
    EXPECT_EQ(status()["connected"], true);
}

TEST_F(IdeConnectorTest, ServerCloseIsSeenAndLaterCallsFailInTurn) {
    // Closes as soon as a request arrives, so the call has already been sent when the link goes
    // away.
    IdeTestServer server([&](IdeTestPeer& peer, const std::string&) { peer.close(); });
    connect_up(server.port());

    // The waiting call gets no answer; the reader marks the link down but keeps last_error.
    EXPECT_EQ(error_of(call_now("schließen", Json::object(), 500ms)), ide::kCallTimeoutText);
    // Awaited before the next call, because the outcome below depends on the reader having noticed
    // the close.
    ASSERT_TRUE(eventually([&] { return status()["connected"] == false; }));
    EXPECT_TRUE(status()["last_error"].is_null());

    // The next request cannot be sent: lost, with the failure recorded; then the queue is closed.
    EXPECT_EQ(error_of(call_now("danach")), ide::kAnswerLostText);
    EXPECT_TRUE(status()["last_error"].is_string());
    EXPECT_EQ(status()["connected"], false);
    EXPECT_EQ(error_of(call_now("zuletzt")), ide::kChannelClosedText);
}

TEST_F(IdeConnectorTest, ReplyLargerThan128KiBArrivesWhole) {
    std::string big(300 * 1024, 'x');
    // Marks each 1000th byte with a letter that moves on by one: 'a' at 0, 'b' at 1000, and 'a'
    // again at 26000. A lost or swapped piece then changes the text, which plain 'x' throughout
    // could hide.
    for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i / 1000 % 26);
    IdeTestServer server([&](IdeTestPeer& peer, const std::string& frame) {
        peer.send(dump_json(Json{{"id", id_of(frame)}, {"result", big}}));
    });
    connect_up(server.port());

    auto answer = call_now("readFile");
    ASSERT_TRUE(answer.ok()) << answer.error();
    // 300 * 1024 is 307200 bytes, more than twice the 128 KiB in the test's name, so the reply has
    // to be put together from parts.
    EXPECT_EQ(answer.value().get<std::string>(), big);
    EXPECT_EQ(status()["connected"], true);
}

TEST_F(IdeConnectorTest, DisconnectWhileACallWaitsStillDeliversItsAnswer) {
    IdeTestServer server(nullptr);  // answers only when told
    connect_up(server.port());

    auto waiting = start_call("langsam");
    // The request has to be on the wire before disconnect; this test is about a call already sent.
    ASSERT_TRUE(eventually([&] { return server.frames().size() == 1; }));
    ASSERT_TRUE(ide::disconnect(*connector).ok());
    EXPECT_EQ(status()["connected"], false);
    EXPECT_EQ(error_of(call_now("neu")), ide::kNotConnectedText);

    // The waiting call keeps the connection open until it has its answer.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.closed(), 0);
    // The answer arrives after disconnect and has to travel over the old connection, since there
    // is no new one.
    server.send_latest(with_id(R"({"id":"$","result":"doch noch"})", id_of(server.frames()[0])));
    EXPECT_EQ(waiting.get().value(), "doch noch");
    EXPECT_TRUE(eventually([&] { return server.closed() == 1; }));
}

TEST_F(IdeConnectorTest, SecondConnectRetiresTheFirstConnectionOnceItsCallsEnd) {
    std::atomic<bool> hold_first{true};
    IdeTestServer server([&](IdeTestPeer& peer, const std::string& frame) {
        // exchange returns the old value: true for the first request, which goes unanswered, and
        // false from then on, so later ones are echoed.
        if (!hold_first.exchange(false)) echo(peer, frame);
    });
    connect_up(server.port());
    auto on_first = start_call("auf der ersten");
    ASSERT_TRUE(eventually([&] { return server.frames().size() == 1; }));

    connect_to(server.port());
    // Both connections are open at this point; the new one does not wait for the old one to end.
    ASSERT_TRUE(eventually([&] { return server.opened() == 2; }));
    EXPECT_EQ(status()["connected"], true);
    auto on_second = call_now("auf der zweiten");
    ASSERT_TRUE(on_second.ok()) << on_second.error();
    EXPECT_EQ(server.closed(), 0);  // the first still serves its waiting call

    // Addressed to connection 0, the first one opened, because the waiting call listens there and
    // not on the newer link.
    server.send_on(0, with_id(R"({"id":"$","result":"spät, aber richtig"})", id_of(server.frames()[0])));
    EXPECT_EQ(on_first.get().value(), "spät, aber richtig");
    EXPECT_TRUE(eventually([&] { return server.closed() == 1; }));
    EXPECT_EQ(status()["connected"], true);  // the old link ending quietly changes nothing
}

TEST_F(IdeConnectorTest, CallsMadeWhileConnectingAreSentInOrderOnceUp) {
    IdeTestServer server(echo);
    server.hold();
    // Starts the attempt without waiting, as the calls below have to be made while the handshake
    // is still held.
    auto up = start_connect(server.port());  // answered once the handshake is done
    std::vector<std::future<Result<Json>>> calls;
    for (const char* name : {"eins", "zwei", "drei"}) calls.push_back(start_call(name));
    // Gives a reply sent too early time to show up before the next line checks that there is none.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(up.wait_for(0ms), std::future_status::timeout);
    server.release();
    EXPECT_EQ(up.get().value()["connected"], true);

    std::vector<std::string> answered;
    // Collected in the order the calls were made. Each echoed command also shows that the caller
    // got its own answer and not a neighbour's.
    for (auto& c : calls) answered.push_back(c.get().value()["command"]);
    EXPECT_EQ(answered, (std::vector<std::string>{"eins", "zwei", "drei"}));
    auto frames = server.frames();
    ASSERT_EQ(frames.size(), 3u);
    // The frames are checked on the server's side too, since matching by id would hide requests
    // sent in the wrong order.
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(Json::parse(frames[i])["command"], answered[i]);
}

TEST_F(IdeConnectorTest, FailedHandshakeLosesTheCallsQueuedMeanwhile) {
    // A listener that never answers the handshake until the test drops the connection.
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);

    // The kernel completes the TCP connection through the backlog, so the attempt gets as far as
    // the handshake and waits there while both calls are queued.
    auto attempt = start_connect(ntohs(addr.sin_port));
    auto first = start_call("eins");
    auto second = start_call("zwei");
    // Blocks until the attempt's connection is there. Closing it right after, without a byte sent,
    // ends the handshake as a dropped connection and not as a time-out.
    UniqueFd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    accepted.reset();
    auto failed = attempt.get();
    ASSERT_TRUE(failed.ok()) << failed.error();
    EXPECT_EQ(failed.value()["connected"], false);
    EXPECT_TRUE(failed.value()["last_error"].is_string());

    // Calls queued during the attempt are told that their answer is lost, while a call made
    // afterwards finds the channel closed.
    EXPECT_EQ(error_of(first.get()), ide::kAnswerLostText);
    EXPECT_EQ(error_of(second.get()), ide::kAnswerLostText);
    EXPECT_EQ(status()["connected"], false);
    EXPECT_TRUE(status()["last_error"].is_string());
    EXPECT_EQ(error_of(call_now("danach")), ide::kChannelClosedText);
}

TEST_F(IdeConnectorTest, PoisonedConnectorLockIsEveryOperationsError) {
    try {
        // The guard is destroyed while the exception unwinds, and that marks the lock as poisoned
        // for whoever takes it next.
        auto guard = connector->lock();
        throw std::runtime_error("Absturz mitten im Zugriff");
    } catch (const std::runtime_error&) {}
    ASSERT_TRUE(connector->poisoned());

    EXPECT_EQ(ide::status(*connector).error(), kPoisonedLockText);
    EXPECT_EQ(ide::disconnect(*connector).error(), kPoisonedLockText);
    EXPECT_EQ(error_of(call_now("ping")), kPoisonedLockText);
    std::promise<Result<OrderedJson>> reply;
    // For connect, the poisoned lock arrives as the error of the Result, not as a last_error
    // inside a value.
    ide::connect(connector, 1, [&reply](Result<OrderedJson> r) { reply.set_value(std::move(r)); });
    auto connected = reply.get_future().get();
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(), kPoisonedLockText);
}

TEST_F(IdeConnectorTest, CommandsAsTheDispatcherRunsThem) {
    // Commands are given no connector of their own, so it has to be among the app's services
    // before the first one runs.
    app.services.put(connector);
    auto run = [&](const char* name, Handler handler, const std::string& args) {
        return Dispatcher::run(CommandEntry{name, RunMode::worker_pool, handler}, args, "main", app);
    };
    IdeTestServer server(echo);
    const std::string port = std::to_string(server.port());

    struct Case {
        const char* name;
        Handler handler;
        std::string args;
        bool ok;
        std::string text;  // the reply's JSON text or error text; a trailing '*' matches a prefix
    };
    // The rows share one connector, so their order matters: the first call runs before any
    // connect, the successful ones between connect and disconnect, and the last status after it,
    // where the port is still kept. 70000 is refused because a port has 16 bits, at most 65535.
    const std::vector<Case> cases = {
        {"ide_status", &cmd_ide_status, "{}", true, R"({"connected":false,"port":7890,"last_error":null})"},
        {"ide_call", &cmd_ide_call, R"({"command":"ping","args":{}})", false, ide::kNotConnectedText},
        {"ide_call", &cmd_ide_call, R"({"args":{}})", false, "invalid args `command` for command `ide_call`: *"},
        {"ide_call", &cmd_ide_call, R"({"command":"ping"})", false, "invalid args `args` for command `ide_call`: *"},
        {"ide_connect", &cmd_ide_connect, R"({"port":70000})", false,
         "invalid args `port` for command `ide_connect`: *"},
        {"ide_connect", &cmd_ide_connect, R"({"port":)" + port + "}", true,
         R"({"connected":true,"port":)" + port + R"(,"last_error":null})"},
        {"ide_call", &cmd_ide_call, R"({"command":"getStatus","args":[1]})", true,
         R"({"args":[1],"command":"getStatus"})"},
        // Any JSON value is an argument, null too; only a missing key is refused.
        {"ide_call", &cmd_ide_call, R"({"command":"ping","args":null})", true, R"({"args":null,"command":"ping"})"},
        {"ide_disconnect", &cmd_ide_disconnect, "{}", true, "null"},
        {"ide_status", &cmd_ide_status, "{}", true, R"({"connected":false,"port":)" + port + R"(,"last_error":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        Reply reply = run(c.name, c.handler, c.args);
        EXPECT_EQ(reply.ok(), c.ok);
        // A trailing '*' is cut off and the reply compared up to that length, which leaves the
        // parser's own wording after "invalid args ..." open.
        if (!c.text.empty() && c.text.back() == '*')
            EXPECT_EQ(reply.text().substr(0, c.text.size() - 1), c.text.substr(0, c.text.size() - 1));
        else EXPECT_EQ(reply.text(), c.text);
    }
}

}  // namespace
}  // namespace velmora
