// The registry HTTP client: reason phrases, blank encoding, which addresses get the registry's
// Authorization, refused protocols and redirects, and the test CA honoured only in automation mode.
#include "update/http_client.hpp"
#include "update/http_status_reason.hpp"

#include "http_test_support.hpp"
#include "registry_test_server.hpp"

#include <gtest/gtest.h>

#include <future>

namespace velmora {
namespace {

using update_test::RegistryServer;
using update_test::ScopedEnv;
using update_test::fetch;

// Exercises the registry client in two ways: pure checks of URL and status helpers, and real
// transfers against a local HTTPS server that plays scripted routes and logs what reaches it. A
// typical test sets routes, creates a client with the server's CA file, runs fetch() on an
// HttpLoop with a CollectingSink, then compares the returned failure, the sink and the server log.
// An empty optional from fetch() means success; otherwise kind tells in which phase the request
// ended and cause carries the German text. Tests that count request slots or block the loop thread
// build a private loop of two, so the one shared here is never filled or held up by them.
std::shared_ptr<HttpLoop> loop() {
    // Built on first use and kept until the process exits, so a test using it must not leave a
    // request running: that request would still occupy a slot in later tests.
    static auto shared = std::make_shared<HttpLoop>();
    return shared;
}

// 599 has no standard phrase, so the result is the bare number without a trailing blank.
TEST(HttpClient, StatusCarriesItsStandardReasonPhrase) {
    EXPECT_EQ(status_with_reason(200), "200 OK");
    EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
    EXPECT_EQ(status_with_reason(599), "599");
}

// A blank becomes %20 in the path and in the query alike, never a plus sign. Existing escapes stay
// as they are: encoding the percent sign too would turn a%20b into a%2520b and ask for a different
// file.
TEST(HttpClient, OnlyBlanksAreEncoded) {
    EXPECT_EQ(encode_blanks("https://r/latest/my build?x=1 2#f"), "https://r/latest/my%20build?x=1%202#f");
    EXPECT_EQ(encode_blanks("https://r/a%20b"), "https://r/a%20b");
}

TEST(HttpClient, AuthorizationOnlyForTheRegistryOriginOverHttps) {
    auto client = RegistryHttpClient::create({"https://Reg.Example", "me", "secret"}, std::nullopt);
    ASSERT_TRUE(client.ok());
    struct Case {
        const char* url;
        bool sent;
    };
    // The reg.example.evil case starts with the registry's full origin text, so a prefix
    // comparison would wrongly send the token there. The last two cases show that an address
    // without a usable https origin yields false rather than an error.
    const Case cases[] = {
        {"https://reg.example/api/x", true},
        {"https://REG.EXAMPLE:443/api/x y", true},
        {"https://reg.example:8443/api/x", false},
        {"http://reg.example/api/x", false},
        {"https://other.example/api/x", false},
        {"https://reg.example.evil/api/x", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(client->sends_authorization_to(c.url), c.sent) << c.url;

    // With an empty token there is nothing to send, so even the registry's own origin gets no
    // header.
    auto tokenless = RegistryHttpClient::create({"https://reg.example", "me", ""}, std::nullopt);
    ASSERT_TRUE(tokenless.ok());
    EXPECT_FALSE(tokenless->sends_authorization_to("https://reg.example/api/x"));
}

// Basic authorization is only base64, so over http the token would be readable on the wire.
// create() therefore fails before a client exists; without a token the same http address is
// accepted.
TEST(HttpClient, PlainHttpRegistryIsRefusedOnlyWithAToken) {
    auto with_token = RegistryHttpClient::create({"http://reg.example", "me", "secret"}, std::nullopt);
    ASSERT_FALSE(with_token.ok());
    EXPECT_EQ(with_token.error(), "Update-Registry muss https verwenden, wenn ein Token gesetzt ist");
    EXPECT_TRUE(RegistryHttpClient::create({"http://reg.example", "me", ""}, std::nullopt).ok());
}

class CollectingSink final : public HttpBodySink {
public:
    // Stays empty until on_head runs. Tests rely on this to tell a request that ended before its
    // answer from one that broke off in the body.
    std::optional<HttpHead> head;
    std::string body;
    Status on_head(const HttpHead& h) override {
        head = h;
        return ok_status();
    }
    // Pieces are appended in order of arrival, so after a failed transfer body holds the part that
    // was delivered.
    Status on_piece(std::string_view piece) override {
        body.append(piece);
        return ok_status();
    }
};

TEST(HttpClient, NonHttpsAddressesAreRefusedBeforeAnyRequest) {
    update_test::TempDir dir;
    // The file really exists, so a client that allowed file addresses would succeed here. The
    // failure must then come from the scheme check and not from a missing file.
    update_test::spill(dir.path() / "secret.txt", "local file");
    auto client = RegistryHttpClient::create({"https://reg.example", "me", "t"}, std::nullopt);
    ASSERT_TRUE(client.ok());
    for (std::string url : {"file://" + (dir.path() / "secret.txt").string(), std::string("http://127.0.0.1:1/x"),
                            std::string("scp://127.0.0.1/x"), std::string("smb://127.0.0.1/x")}) {
        CollectingSink sink;
        auto failure = fetch(*client, loop(), url, sink);
        ASSERT_TRUE(failure.has_value()) << url;
        EXPECT_EQ(failure->kind, HttpFailure::request);
        // The cause repeats the address unchanged, and it is this text that separates a refusal
        // from a failed connection, since both have kind request.
        EXPECT_EQ(failure->cause, "Adresse muss https verwenden: " + url);
        EXPECT_FALSE(sink.head.has_value());
    }
}

TEST(HttpClient, PlainHttpOnlyToATokenlessHttpRegistrysOwnOrigin) {
    auto client = RegistryHttpClient::create({"http://127.0.0.1:9", "me", ""}, std::nullopt);
    ASSERT_TRUE(client.ok());
    CollectingSink sink;
    auto other = fetch(*client, loop(), "http://localhost:9/x", sink);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->cause, "Adresse muss https verwenden: http://localhost:9/x");
    // The registry's own origin is tried (nothing listens on port 9: a connection failure).
    auto own = fetch(*client, loop(), "http://127.0.0.1:9/x", sink);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->kind, HttpFailure::request);
    EXPECT_EQ(own->cause.find("Adresse muss"), std::string::npos) << own->cause;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own server and
// routes or log entries do not carry over.
class HttpClientServer : public ::testing::Test {
protected:
    RegistryServer server;
};

// Two checks to an address that never finishes hold both check slots of a loop of two; a third
// check is refused as busy at once.
struct HeldChecks {
    // The sinks are passed as shared_ptr aliases with an empty owner: they point at members of
    // this object without keeping them alive. A test must therefore cancel both held requests and
    // wait for first_done and second_done before this object goes out of scope. The empty options
    // leave the request kind at its default, which counts as a check.
    HeldChecks(const RegistryHttpClient& client, const std::shared_ptr<HttpLoop>& loop, const std::string& stalled) {
        one = client.get(loop, stalled, {std::shared_ptr<HttpBodySink>{}, &first}, {}, first_done.callback());
        two = client.get(loop, stalled, {std::shared_ptr<HttpBodySink>{}, &second}, {}, second_done.callback());
        client.get(loop, stalled, {std::shared_ptr<HttpBodySink>{}, &third}, {}, third_done.callback());
        auto refused = third_done.wait();
        EXPECT_TRUE(refused.has_value());
        // A failed EXPECT does not stop the constructor, so this return keeps the lines below from
        // reading an empty optional.
        if (!refused) return;
        EXPECT_EQ(refused->kind, HttpFailure::request);
        EXPECT_EQ(refused->cause, loop->busy_text());
    }
    CollectingSink first, second, third;
    update_test::Outcome<std::optional<HttpFailure>> first_done, second_done, third_done;
    std::shared_ptr<HttpRequestHandle> one, two;
};

// One server is reached under two names, its default origin and localhost. Only the name in the
// address differs, so the missing header on the second request shows that the client decides by
// origin.
TEST_F(HttpClientServer, HeaderFollowsTheOriginNotTheServer) {
    server.set_routes({{"/a", {{"body", "A"}}}, {"/b%20c", {{"body", "BC"}}}});
    auto client = RegistryHttpClient::create({server.origin(), "me", "tok"}, server.ca_file().string());
    ASSERT_TRUE(client.ok());
    CollectingSink on_registry, on_other_host;
    EXPECT_FALSE(fetch(*client, loop(), server.origin() + "/b c", on_registry).has_value());
    EXPECT_FALSE(fetch(*client, loop(), server.origin("localhost") + "/a", on_other_host).has_value());
    EXPECT_EQ(on_registry.body, "BC");
    EXPECT_EQ(on_other_host.body, "A");
    EXPECT_EQ(on_registry.head->status, 200);
    // The two bytes of "BC", as announced in the response head.
    EXPECT_EQ(on_registry.head->content_length, 2u);

    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["path"], "/b%20c");
    EXPECT_EQ(log[0]["authorization"], "Basic bWU6dG9r");  // me:tok
    // The log holds null when a request came without the header.
    EXPECT_TRUE(log[1]["authorization"].is_null());
}

TEST_F(HttpClientServer, RedirectsAreFollowedOverHttpsOnlyAndLeaveTheHeaderBehindOnAnotherHost) {
    server.set_routes({
        {"/to-other-host", {{"status", 302}, {"location", server.origin("localhost") + "/target"}}},
        {"/to-http", {{"status", 301}, {"location", "http://127.0.0.1:" + std::to_string(server.port()) + "/target"}}},
        {"/to-file", {{"status", 302}, {"location", "file:///etc/hostname"}}},
        {"/target", {{"body", "T"}}},
    });
    auto client = RegistryHttpClient::create({server.origin(), "me", "tok"}, server.ca_file().string());
    ASSERT_TRUE(client.ok());

    CollectingSink followed;
    EXPECT_FALSE(fetch(*client, loop(), server.origin() + "/to-other-host", followed).has_value());
    EXPECT_EQ(followed.body, "T");
    // The log is in order of arrival: entry 0 is the redirecting request to the registry, entry 1
    // the target on localhost. The header must be decided anew for each hop, or the token would
    // travel along to the other host.
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["authorization"], "Basic bWU6dG9r");
    EXPECT_TRUE(log[1]["authorization"].is_null());

    for (const char* path : {"/to-http", "/to-file"}) {
        // Emptied for each path, so that the count of one below proves that just the redirecting
        // request arrived and its target was never asked for.
        server.clear_log();
        CollectingSink refused;
        auto failure = fetch(*client, loop(), server.origin() + path, refused);
        ASSERT_TRUE(failure.has_value()) << path;
        EXPECT_EQ(failure->kind, HttpFailure::request) << failure->cause;
        // The head of the redirect answer itself is not handed to the sink, so a refused redirect
        // looks like a request without an answer.
        EXPECT_FALSE(refused.head.has_value());
        EXPECT_TRUE(refused.body.empty());
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(HttpClientServer, TestCaIsTrustedOnlyInAutomationMode) {
    server.set_routes({{"/a", {{"body", "A"}}}});
    // Set for the whole test; only VELMORA_AUTOMATION changes between the two halves, so the
    // different outcomes come from that variable alone.
    ScopedEnv ca("VELMORA_TEST_CA_FILE", server.ca_file().string());
    {
        ScopedEnv automation("VELMORA_AUTOMATION", std::nullopt);
        EXPECT_FALSE(test_ca_file_from_env().has_value());
        auto client = RegistryHttpClient::create({server.origin(), "me", "tok"}, test_ca_file_from_env());
        CollectingSink sink;
        auto failure = fetch(*client, loop(), server.origin() + "/a", sink);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, HttpFailure::request);
        // Without the test CA the TLS handshake fails on the server's certificate. Checking the
        // text rules out some other connection failure of the same kind.
        EXPECT_NE(failure->cause.find("certificate"), std::string::npos) << failure->cause;
    }
    ScopedEnv automation("VELMORA_AUTOMATION", "1");
    EXPECT_EQ(test_ca_file_from_env(), server.ca_file().string());
    auto client = RegistryHttpClient::create({server.origin(), "me", "tok"}, test_ca_file_from_env());
    CollectingSink sink;
    EXPECT_FALSE(fetch(*client, loop(), server.origin() + "/a", sink).has_value());
    EXPECT_EQ(sink.body, "A");
}

// Covers two ways a transfer can end after its head: the connection breaks after 1000 of 100000
// announced bytes (kind body), or the sink returns an error (kind sink).
TEST_F(HttpClientServer, BrokenBodyIsABodyFailureAndARefusingSinkStopsTheTransfer) {
    server.set_routes(
        {{"/broken", {{"repeat", {65, 100000}}, {"breakAfter", 1000}}}, {"/big", {{"repeat", {66, 200000}}}}});
    auto client = RegistryHttpClient::create({server.origin(), "me", ""}, server.ca_file().string());
    CollectingSink sink;
    auto broken = fetch(*client, loop(), server.origin() + "/broken", sink);
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->kind, HttpFailure::body) << broken->cause;
    // The head arrived whole before the break, so the sink knows the full announced length
    // although the body is short.
    EXPECT_EQ(sink.head->content_length, 100000u);

    class Refusing final : public HttpBodySink {
    public:
        int pieces = 0;
        Status on_head(const HttpHead&) override { return ok_status(); }
        Status on_piece(std::string_view) override {
            ++pieces;
            // The sink's error text becomes the cause of the failure unchanged.
            return Err{"genug"};
        }
    } refusing;
    auto stopped = fetch(*client, loop(), server.origin() + "/big", refusing);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->kind, HttpFailure::sink);
    EXPECT_EQ(stopped->cause, "genug");
    // Exactly one call: after a refusal the sink gets no further piece.
    EXPECT_EQ(refusing.pieces, 1);
}

// Route /hopN redirects to /hopN+1 for N from 0 to 10, and /hop11 answers with a body. The
// starting point thus sets the number of redirects: ten from /hop1, eleven from /hop0. The
// locations are relative, so each hop stays on the registry's origin and keeps the header.
TEST_F(HttpClientServer, TenRedirectHopsAreFollowedAndTheEleventhIsRefused) {
    Json routes = Json::object();
    for (int i = 0; i < 11; ++i)
        routes["/hop" + std::to_string(i)] = {{"status", 302}, {"location", "/hop" + std::to_string(i + 1)}};
    routes["/hop11"] = {{"body", "end"}};
    server.set_routes(routes);
    auto client = RegistryHttpClient::create({server.origin(), "me", "tok"}, server.ca_file().string());

    CollectingSink ten;
    EXPECT_FALSE(fetch(*client, loop(), server.origin() + "/hop1", ten).has_value());
    EXPECT_EQ(ten.body, "end");
    auto log = server.requests();
    // Ten redirects from /hop1 to /hop10 plus the final /hop11 make 11 requests.
    ASSERT_EQ(log.size(), 11u);
    for (const auto& r : log) EXPECT_EQ(r["authorization"], "Basic bWU6dG9r");  // every hop on the origin

    server.clear_log();
    CollectingSink eleven;
    auto failure = fetch(*client, loop(), server.origin() + "/hop0", eleven);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, HttpFailure::request);
    EXPECT_EQ(failure->cause, "Zu viele Weiterleitungen (mehr als 10)");
    EXPECT_FALSE(eleven.head.has_value());
    // Also 11, but now /hop0 to /hop10: the eleventh redirect is received and refused, and /hop11
    // is never requested.
    EXPECT_EQ(server.requests().size(), 11u);
}

// Two separate limits are at work. The head timeout covers only the wait for the response head;
// once the body flows, the low speed rule takes over. Both are shortened here so the test ends in
// seconds.
TEST_F(HttpClientServer, SilentServerAndSlowBodyEndAtTheirLimits) {
    server.set_routes({{"/silent", {{"stall", true}}},
                       {"/slow", {{"repeat", {'s', 4000}}, {"trickle", {10, 100}}}},
                       {"/steady", {{"repeat", {'f', 6000}}, {"trickle", {1000, 100}}}}});
    auto client = RegistryHttpClient::create({server.origin(), "me", ""}, server.ca_file().string());
    HttpLimits limits;
    limits.head_timeout = std::chrono::milliseconds(700);
    limits.low_speed_window = std::chrono::milliseconds(1000);
    client->set_limits(limits);

    const auto started = std::chrono::steady_clock::now();
    CollectingSink silent;
    auto no_head = fetch(*client, loop(), server.origin() + "/silent", silent);
    ASSERT_TRUE(no_head.has_value());
    EXPECT_EQ(no_head->kind, HttpFailure::request);
    EXPECT_EQ(no_head->cause, "Zeitüberschreitung: keine Antwort des Servers innerhalb von 0.7 s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    CollectingSink slow;  // 100 B/s against a limit of 1 KB/s
    // 10 bytes every 100 ms would need 40 s for 4000 bytes. The head arrives in time, so the 700
    // ms limit no longer applies and the transfer ends as a body failure, with part of the body
    // already in the sink.
    auto too_slow = fetch(*client, loop(), server.origin() + "/slow", slow);
    ASSERT_TRUE(too_slow.has_value());
    EXPECT_EQ(too_slow->kind, HttpFailure::body);
    EXPECT_EQ(too_slow->cause, "Übertragung zu langsam: weniger als 1 KB/s über 1 s — abgebrochen");
    EXPECT_TRUE(slow.head.has_value());
    EXPECT_LT(slow.body.size(), 4000u);

    CollectingSink steady;  // 10 KB/s: slow pieces, but fast enough
    EXPECT_FALSE(fetch(*client, loop(), server.origin() + "/steady", steady).has_value());
    EXPECT_EQ(steady.body.size(), 6000u);
}

TEST_F(HttpClientServer, CancelEndsAStalledRequestAndSlotsAreBounded) {
    server.set_routes({{"/stalled", {{"repeat", {'x', 100000}}, {"stallAfter", 10}}}, {"/a", {{"body", "A"}}}});
    auto client = RegistryHttpClient::create({server.origin(), "me", ""}, server.ca_file().string());
    auto small_loop = std::make_shared<HttpLoop>(2);
    HeldChecks held(*client, small_loop, server.origin() + "/stalled");

    // The text given to cancel() comes back as the cause, so the caller chooses what the user
    // reads.
    held.one->cancel("Download abgebrochen");
    // Waiting here matters: the next fetch needs the slot this request held, because the second
    // check still occupies the other one.
    auto cancelled = held.first_done.wait();
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->kind, HttpFailure::cancelled);
    EXPECT_EQ(cancelled->cause, "Download abgebrochen");

    // The freed slot takes the next request.
    CollectingSink after;
    EXPECT_FALSE(fetch(*client, small_loop, server.origin() + "/a", after).has_value());
    EXPECT_EQ(after.body, "A");
    held.two->cancel("Ende");
    // Waits for the end before held is destroyed, since the running request writes into a sink
    // inside it.
    EXPECT_EQ(held.second_done.wait()->kind, HttpFailure::cancelled);
}

TEST_F(HttpClientServer, AUserDownloadNeverWaitsBehindHungChecks) {
    server.set_routes({{"/stalled", {{"repeat", {'x', 100000}}, {"stallAfter", 10}}}, {"/build", {{"body", "BUILD"}}}});
    auto client = RegistryHttpClient::create({server.origin(), "me", ""}, server.ca_file().string());
    auto small_loop = std::make_shared<HttpLoop>(2);
    HeldChecks held(*client, small_loop, server.origin() + "/stalled");

    // A download the user started has slots of its own.
    for (int i = 0; i < 2; ++i) {
        CollectingSink build;
        update_test::Outcome<std::optional<HttpFailure>> build_done;
        // The request kind selects the set of slots. As a check this request would be refused as
        // busy, because both check slots are held; as a user download it runs. The two rounds
        // follow one another, so each needs a single download slot.
        client->get(small_loop, server.origin() + "/build", {std::shared_ptr<HttpBodySink>{}, &build},
                    {{}, RequestKind::user_download}, build_done.callback());
        EXPECT_FALSE(build_done.wait().has_value());
        EXPECT_EQ(build.body, "BUILD");
    }

    held.one->cancel("Ende");
    held.two->cancel("Ende");
    EXPECT_EQ(held.first_done.wait()->kind, HttpFailure::cancelled);
    EXPECT_EQ(held.second_done.wait()->kind, HttpFailure::cancelled);
}

TEST_F(HttpClientServer, RefusalsAnswerAtOnceWhileTheLoopThreadIsBusy) {
    // Setting up a TLS connection keeps the loop thread busy for a while; a request beyond the
    // limit, or to a refused address, must not wait behind that work for its answer.
    server.set_routes({{"/stalled", {{"repeat", {'x', 100000}}, {"stallAfter", 10}}}});
    auto client = RegistryHttpClient::create({server.origin(), "me", ""}, server.ca_file().string());
    auto small_loop = std::make_shared<HttpLoop>(2);
    // Declared after small_loop, so it is destroyed first. If an assertion leaves the test early,
    // the abandoned promise makes the future ready and the loop thread is let go instead of
    // waiting for ever.
    std::promise<void> release;
    // Occupies the loop thread until release is set. share() gives a future that can be copied
    // with the lambda.
    small_loop->post([busy = release.get_future().share()] { busy.wait(); });

    CollectingSink first, second, third, fourth;
    update_test::Outcome<std::optional<HttpFailure>> first_done, second_done, third_done, fourth_done;
    // These two calls return although the loop thread is blocked, and they already count against
    // the limit: the third request below is refused before the loop has done any work for them.
    // Slots are therefore taken in get() itself.
    auto one = client->get(small_loop, server.origin() + "/stalled", {std::shared_ptr<HttpBodySink>{}, &first}, {},
                           first_done.callback());
    auto two = client->get(small_loop, server.origin() + "/stalled", {std::shared_ptr<HttpBodySink>{}, &second}, {},
                           second_done.callback());
    // done and sink are references, so each row reports into the objects declared above. The first
    // row fails on the slot limit, the second on its scheme.
    const struct {
        std::string url;
        update_test::Outcome<std::optional<HttpFailure>>& done;
        CollectingSink& sink;
        std::string cause;
    } refused[] = {
        {server.origin() + "/a", third_done, third, small_loop->busy_text()},
        {"ftp://127.0.0.1/a", fourth_done, fourth, "Adresse muss https verwenden: ftp://127.0.0.1/a"},
    };
    for (const auto& c : refused) {
        auto handle = client->get(small_loop, c.url, {std::shared_ptr<HttpBodySink>{}, &c.sink}, {}, c.done.callback());
        // Declared outside the assertion so that the result can still be checked after it.
        std::optional<HttpFailure> failure;
        // Answered before get() returned: the loop thread is still held.
        ASSERT_NO_THROW(failure = c.done.wait(std::chrono::seconds(0))) << c.url;
        ASSERT_TRUE(failure.has_value()) << c.url;
        EXPECT_EQ(failure->kind, HttpFailure::request) << c.url;
        EXPECT_EQ(failure->cause, c.cause) << c.url;
        handle->cancel("nichts mehr zu beenden");  // a refused request's handle is harmless
    }

    release.set_value();
    one->cancel("Ende");
    two->cancel("Ende");
    EXPECT_EQ(first_done.wait()->kind, HttpFailure::cancelled);
    EXPECT_EQ(second_done.wait()->kind, HttpFailure::cancelled);
    // Both slots are free again.
    CollectingSink after;
    // /a gets its route only now, and fetching it needs a free check slot, so success shows that
    // the cancelled requests gave theirs back.
    server.set_routes({{"/a", {{"body", "A"}}}});
    EXPECT_FALSE(fetch(*client, small_loop, server.origin() + "/a", after).has_value());
    EXPECT_EQ(after.body, "A");
}

// The client is created before https_proxy is set and still follows it, so the environment is read
// later than create().
TEST_F(HttpClientServer, ProxyComesFromTheEnvironment) {
    server.set_routes({{"/a", {{"body", "A"}}}});
    auto client = RegistryHttpClient::create({server.origin(), "me", ""}, server.ca_file().string());
    ScopedEnv proxy("https_proxy", "http://127.0.0.1:9");  // nothing listens there
    {
        // Both spellings are cleared, because either one could exempt the server from the proxy
        // and let the request go through directly.
        ScopedEnv direct_for_none("no_proxy", std::nullopt);
        ScopedEnv direct_for_none_upper("NO_PROXY", std::nullopt);
        CollectingSink via_proxy;
        auto failure = fetch(*client, loop(), server.origin() + "/a", via_proxy);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, HttpFailure::request);
        // The failure alone could have other causes; the empty log shows that the request did not
        // go to the server directly.
        EXPECT_TRUE(server.requests().empty());
    }
    CollectingSink direct;  // no_proxy names the server (set by the fixture)
    // Leaving the block restored no_proxy, so the same request with the same dead proxy setting
    // now succeeds.
    EXPECT_FALSE(fetch(*client, loop(), server.origin() + "/a", direct).has_value());
    EXPECT_EQ(direct.body, "A");
}

}  // namespace
}  // namespace velmora
