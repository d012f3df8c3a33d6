// The streamed download against a local HTTPS registry: progress per piece, the digest check, the
// stored name and mode, the record handed to the installer, every failure text, and the two
// commands as the dispatcher runs them (events, services, environment).
#include "update/update_check_commands.hpp"
#include "update/update_download_commands.hpp"
#include "update/update_download.hpp"
#include "update/sha256_digest.hpp"

#include "core/dispatcher.hpp"
#include "update/running_build.hpp"
#include "http_test_support.hpp"
#include "registry_test_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>

namespace velmora {
namespace {

using update_test::RegistryServer;
using update_test::ScopedEnv;
using update_test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Expected digests come from the project's own Sha256Digest fed in a single call, so a stream
// received in several pieces must end in the same hex text as the whole body hashed at once.
std::string digest_of(const std::string& bytes) {
    Sha256Digest d;
    d.update(bytes);
    return d.finish_hex();
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. The
// struct starts zeroed, so a failed stat yields 0 and the comparison with 0755 fails instead of
// reading garbage.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(DownloadProgressJson, PercentIsWrittenInSinglePrecision) {
    // 1/3 * 100 in single precision is 33.333336 (as a double it would print 33.33333587646484).
    EXPECT_EQ(dump_json(to_json(DownloadProgress{1, 3, 1.0f / 3.0f * 100.0f})),
              R"({"downloaded":1,"total":3,"percent":33.333336})");
    // A total of 0 stands for an unknown length and goes with 0 percent. Whole values keep their
    // ".0", so the number stays a float in the JSON text.
    EXPECT_EQ(dump_json(to_json(DownloadProgress{0, 0, 0.0f})), R"({"downloaded":0,"total":0,"percent":0.0})");
    EXPECT_EQ(dump_json(to_json(DownloadProgress{5, 5, 100.0f})), R"({"downloaded":5,"total":5,"percent":100.0})");
}

// The name is the plain text after the last slash, with no URL parsing: "a?x=1#f" keeps its query
// and fragment, and "my build" its space. An empty segment, "." and ".." cannot name a file inside
// the cache directory, so they fall back to the default.
TEST(DownloadFileName, LastSegmentOrTheDefault) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://r/latest/velmora.AppImage", "velmora.AppImage"},
        {"https://r/latest/my build", "my build"},
        {"https://r/latest/a?x=1#f", "a?x=1#f"},
        {"https://r/latest/", "update.AppImage"},
        {"https://r/latest/.", "update.AppImage"},
        {"https://r/latest/..", "update.AppImage"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(download_file_name(url), name) << url;
}

// Runs real downloads against the local server. Member order matters: downloads is built from
// loop, and since members are destroyed in reverse, it goes before the progress list, the counter
// and the records that a running download's target points to.
class DownloadServer : public ::testing::Test {
protected:
    static constexpr const char* kFolder = "/api/packages/me/generic/velmora/latest/";
    RegistryServer server;
    TempDir cache;
    VerifiedDownloads verified;
    // No lock guards this list, so tests read it only after the download's outcome has arrived.
    // While a download is still running they poll pieces instead.
    std::vector<DownloadProgress> progress;
    std::atomic<std::size_t> pieces{0};  // read while a download runs

    DownloadTarget target() {
        DownloadTarget t;
        // Neither of the two lower directories exists beforehand, so a stored file also shows that
        // the download creates its cache path, and a missing "nested" shows that it never got that
        // far.
        t.cache_dir = cache.path() / "nested" / "cache";
        t.on_progress = [this](const DownloadProgress& p) {
            progress.push_back(p);
            ++pieces;
        };
        t.verified = &verified;
        return t;
    }

    std::shared_ptr<HttpLoop> loop = std::make_shared<HttpLoop>();
    UpdateDownloads downloads{loop};

    // Turns the asynchronous start() into a blocking call: the callback fills outcome and wait()
    // returns what it received. A client that cannot be created comes back through the same
    // Result, so a test sees its text like that of a failed download.
    Result<fs::path> download_to(const DownloadTarget& to, const std::string& url, std::optional<std::string> expected,
                                 const std::string& token = "tok") {
        auto client = RegistryHttpClient::create({server.origin(), "me", token}, server.ca_file().string());
        if (!client) return std::move(client).take_error();
        update_test::Outcome<Result<fs::path>> outcome;
        downloads.start(*client, url, expected, to, outcome.callback());
        return outcome.wait();
    }
    Result<fs::path> download(const std::string& url, std::optional<std::string> expected,
                              const std::string& token = "tok") {
        return download_to(target(), url, std::move(expected), token);
    }

    // Names in the cache directory: only finished builds, never a leftover private file.
    std::vector<std::string> cache_names() const {
        std::vector<std::string> names;
        // With an error code the iterator over a missing directory is simply at its end, so a
        // cache that was never created reads as an empty list rather than an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache.path() / "nested" / "cache", ec))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets tests compare against a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string url(const std::string& name) const { return server.origin() + kFolder + name; }
};

TEST_F(DownloadServer, StreamsPiecesWithProgressAndStoresAnExecutableVerifiedFile) {
    const std::string body(300000, 'v');
    // The route is keyed by the encoded path while url() passes a raw space. The test therefore
    // needs the space encoded in the request and kept as a space in the stored name.
    server.set_routes({{std::string(kFolder) + "build%20x.AppImage", {{"repeat", {'v', 300000}}, {"pieces", 4}}}});
    ::testing::internal::CaptureStdout();
    auto path = download(url("build x.AppImage"), digest_of(body));
    // The capture encloses the download alone, so the exact comparison below also proves that
    // nothing else was printed.
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(path.ok()) << path.error();

    EXPECT_EQ(*path, cache.path() / "nested" / "cache" / "build x.AppImage");
    EXPECT_EQ(update_test::slurp(*path), body);
    EXPECT_EQ(mode_of(*path), 0755u);
    EXPECT_EQ(out, "✅ Update heruntergeladen + verifiziert: " + path->string() + "\n");
    // The record must sit under the very path the download returned, because the installer looks
    // it up by that path.
    EXPECT_EQ(verified.take(*path), digest_of(body));
    EXPECT_EQ(server.requests().at(0)["authorization"], "Basic bWU6dG9r");

    // One event per received piece with growing counts, then the closing 100 %.
    ASSERT_GE(progress.size(), 5u);
    std::uint64_t last = 0;
    // The loop leaves out the last event: it repeats the count of 300000, which would fail the
    // check for strict growth.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_GT(progress[i].downloaded, last);
        last = progress[i].downloaded;
        EXPECT_EQ(progress[i].total, 300000u);
        // The percentage is computed from the running count, for example 25 at 75000 of 300000
        // bytes. A float comparison tolerates rounding here, while the closing value must be
        // exactly 100.
        EXPECT_FLOAT_EQ(progress[i].percent, static_cast<float>(last) / 300000.0f * 100.0f);
    }
    EXPECT_EQ(last, 300000u);
    EXPECT_EQ(progress.back().downloaded, 300000u);
    EXPECT_EQ(progress.back().total, 300000u);
    EXPECT_EQ(progress.back().percent, 100.0f);
}

TEST_F(DownloadServer, UnannouncedLengthReportsZeroTotalUntilTheEnd) {
    // Without an announced length the total is unknown while the body arrives, so the events up to
    // the last carry 0 for both total and percent.
    server.set_routes({{std::string(kFolder) + "b", {{"body", "hello world"}, {"pieces", 3}, {"noLength", true}}}});
    auto path = download(url("b"), std::nullopt);
    ASSERT_TRUE(path.ok()) << path.error();
    ASSERT_GE(progress.size(), 2u);
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].total, 0u);
        EXPECT_EQ(progress[i].percent, 0.0f);
    }
    // Once the body has ended, the received count serves as the total: 11 of 11 bytes, 100
    // percent.
    EXPECT_EQ(progress.back().downloaded, 11u);
    EXPECT_EQ(progress.back().total, 11u);
    EXPECT_EQ(progress.back().percent, 100.0f);
    // Without an expected digest the file is kept, executable, and recorded with its own digest.
    EXPECT_EQ(mode_of(*path), 0755u);
    EXPECT_EQ(verified.take(*path), digest_of("hello world"));
}

TEST_F(DownloadServer, DigestIsComparedIgnoringCaseAndAMismatchDeletesTheFile) {
    // The first route is the folder address itself. It ends in a slash, so its empty body is
    // stored under the default name.
    server.set_routes({{std::string(kFolder), {{"body", ""}}}, {std::string(kFolder) + "b", {{"body", "abc"}}}});
    std::string upper = kEmptySha;
    // The cast to unsigned char is required because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto empty = download(url(""), upper);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->filename(), "update.AppImage");
    EXPECT_EQ(fs::file_size(*empty), 0u);

    // The message repeats the expected digest exactly as the caller wrote it, in capitals, next to
    // the computed one.
    auto wrong = download(url("b"), "ABC123");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(),
              "Download beschädigt oder verändert — nichts wurde installiert (SHA256-Mismatch: "
              "erwartet ABC123, berechnet " +
                  digest_of("abc") + ")");
    // Only the mismatching file is gone; the build stored by the earlier download stays.
    EXPECT_EQ(cache_names(), std::vector<std::string>{"update.AppImage"});
    EXPECT_FALSE(fs::exists(cache.path() / "nested" / "cache" / "b"));
    EXPECT_FALSE(verified.contains(cache.path() / "nested" / "cache" / "b"));
}

TEST_F(DownloadServer, FailuresBeforeAndDuringTheBody) {
    server.set_routes({{std::string(kFolder) + "broken", {{"repeat", {'x', 50000}}, {"breakAfter", 100}}},
                       {std::string(kFolder) + "ok", {{"body", "x"}}}});
    // The status is judged before the cache is touched, so a 404 does not even create the
    // directory.
    auto missing = download(url("missing"), std::nullopt);
    EXPECT_EQ(missing.error(), "Download-HTTP-Fehler: 404 Not Found");
    EXPECT_FALSE(fs::exists(cache.path() / "nested"));

    auto broken = download(url("broken"), std::nullopt);
    ASSERT_FALSE(broken.ok());
    // rfind with position 0 tests for a prefix. What follows is the transport's own wording, which
    // the test leaves open.
    EXPECT_EQ(broken.error().rfind("Download-Chunk-Fehler: ", 0), 0u) << broken.error();
    // Nothing partial remains: neither under the final name nor as the private download file.
    EXPECT_TRUE(cache_names().empty());
    EXPECT_FALSE(verified.contains(cache.path() / "nested" / "cache" / "broken"));

    // The cache directory is itself a Result. Its error travels inside the target and surfaces
    // from the download with a prefix.
    DownloadTarget no_cache;
    no_cache.cache_dir = Err{"HOME ist nicht gesetzt"};
    EXPECT_EQ(download_to(no_cache, url("ok"), std::nullopt).error(),
              "Cache-Verzeichnis nicht gefunden: HOME ist nicht gesetzt");

    // A regular file stands where the directory should be, so nothing can be created below it and
    // the system reports ENOTDIR, number 20.
    update_test::spill(cache.path() / "file", "");
    DownloadTarget blocked;
    blocked.cache_dir = cache.path() / "file";
    auto not_creatable = download_to(blocked, url("ok"), std::nullopt);
    EXPECT_EQ(not_creatable.error().rfind("Datei erstellen fehlgeschlagen: Not a directory (os error 20)", 0), 0u)
        << not_creatable.error();

    // Nothing is expected to listen on this port. A failure before any response gets the prefix
    // "Download-Fehler", unlike the chunk error of a body that breaks off.
    auto unreachable = download("https://127.0.0.1:1/x", std::nullopt);
    EXPECT_EQ(unreachable.error().rfind("Download-Fehler: ", 0), 0u) << unreachable.error();
}

TEST_F(DownloadServer, OnlyHttpsIsFetchedAndTheHeaderStaysOnTheRegistryOrigin) {
    TempDir outside;
    // The local file really exists, so the refusal comes from the scheme and not from a missing
    // file.
    update_test::spill(outside.path() / "tool", "#!/bin/sh\n");
    auto local = download("file://" + (outside.path() / "tool").string(), std::nullopt);
    ASSERT_FALSE(local.ok());
    EXPECT_EQ(local.error(),
              "Download-Fehler: Adresse muss https verwenden: file://" + (outside.path() / "tool").string());
    EXPECT_FALSE(fs::exists(cache.path() / "nested" / "cache" / "tool"));

    // The redirect leads to plain http on the same host. Following it would leave https, so the
    // download has to fail instead.
    server.set_routes(
        {{"/elsewhere/b", {{"body", "b"}}},
         {std::string(kFolder) + "r",
          {{"status", 302}, {"location", "http://127.0.0.1:" + std::to_string(server.port()) + "/elsewhere/b"}}}});
    auto redirected = download(url("r"), std::nullopt);
    ASSERT_FALSE(redirected.ok());
    EXPECT_EQ(redirected.error().rfind("Download-Fehler: ", 0), 0u) << redirected.error();
    // The single logged request is the one answered with 302: the file address caused none, and
    // the redirect target was never asked for.
    EXPECT_EQ(server.requests().size(), 1u);

    server.clear_log();
    // The same server is reached under a different host name. That makes it another origin, so the
    // file is fetched but without the authorization header.
    auto other_host = download(server.origin("localhost") + "/elsewhere/b", std::nullopt);
    ASSERT_TRUE(other_host.ok()) << other_host.error();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0]["authorization"].is_null());
}

TEST_F(DownloadServer, ASecondDownloadReplacesAStalledOneAndOnlyTheVerifiedFileIsEverUnderItsName) {
    const std::string build(50000, 'n');
    server.set_routes({{std::string(kFolder) + "v.AppImage", {{"repeat", {'n', 50000}}, {"stallAfter", 100}}}});
    // The client is built by hand because download_to() would block until the outcome, which a
    // stalled download does not deliver.
    auto client = RegistryHttpClient::create({server.origin(), "me", "tok"}, server.ca_file().string());
    update_test::Outcome<Result<fs::path>> stalled;
    downloads.start(*client, url("v.AppImage"), digest_of(build), target(), stalled.callback());
    // Once a piece has been counted, the first download has an open body and a private file.
    // Starting the second one earlier would not test a replacement in mid-stream.
    ASSERT_TRUE(update_test::wait_until([&] { return pieces > 0; }));  // the first is in its body
    EXPECT_TRUE(downloads.running(url("v.AppImage")));
    EXPECT_TRUE(cache_names().size() == 1 && cache_names()[0] != "v.AppImage");  // only the private file

    // The new route serves the whole body, so the second request can finish while the first one
    // still hangs.
    server.set_routes({{std::string(kFolder) + "v.AppImage", {{"repeat", {'n', 50000}}}}});
    auto second = download(url("v.AppImage"), digest_of(build));
    ASSERT_TRUE(second.ok()) << second.error();
    // The replaced caller still gets an answer of its own, so nobody is left waiting.
    EXPECT_EQ(stalled.wait().error(), kDownloadReplaced);
    EXPECT_EQ(update_test::slurp(*second), build);
    // Polled because the private file of the replaced download may vanish slightly after its
    // callback has run.
    ASSERT_TRUE(update_test::wait_until([&] { return cache_names() == std::vector<std::string>{"v.AppImage"}; }));
    EXPECT_FALSE(downloads.running(url("v.AppImage")));
}

TEST_F(DownloadServer, CancelEndsTheRunningDownloadAndLeavesNothing) {
    server.set_routes({{std::string(kFolder) + "c", {{"repeat", {'c', 50000}}, {"stallAfter", 10}}}});
    auto client = RegistryHttpClient::create({server.origin(), "me", "tok"}, server.ca_file().string());
    update_test::Outcome<Result<fs::path>> running;
    downloads.start(*client, url("c"), std::nullopt, target(), running.callback());
    ASSERT_TRUE(update_test::wait_until([&] { return pieces > 0; }));
    // cancel_all() returns how many downloads it ended: one here, and none in the last line once
    // nothing is running.
    EXPECT_EQ(downloads.cancel_all(), 1u);
    EXPECT_EQ(running.wait().error(), kDownloadCancelled);
    EXPECT_TRUE(update_test::wait_until([&] { return cache_names().empty(); }));
    EXPECT_EQ(downloads.cancel_all(), 0u);
}

// Events recorded as name and payload text.
class RecordingEvents final : public EventSink {
public:
    bool emit_raw(std::string_view name, std::string payload) override {
        // The lock orders concurrent emits. Tests read the list directly, after the command has
        // returned.
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), std::move(payload));
        return true;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

// Runs the two commands through the dispatcher. The server is declared before the environment
// entries because they take its address and certificate file. The same loop goes into the services
// and into the downloads built on it.
class UpdateCommands : public ::testing::Test {
protected:
    RegistryServer server;
    TempDir cache;
    RecordingEvents events;
    std::shared_ptr<HttpLoop> loop = std::make_shared<HttpLoop>();
    AppContext app;
    std::shared_ptr<VerifiedDownloads> verified = std::make_shared<VerifiedDownloads>();
    ScopedEnv automation{"VELMORA_AUTOMATION", "1"};
    ScopedEnv ca{"VELMORA_TEST_CA_FILE", server.ca_file().string()};
    ScopedEnv registry{"VELMORA_UPDATE_REGISTRY", server.origin()};
    ScopedEnv owner{"VELMORA_UPDATE_OWNER", "me"};
    ScopedEnv token{"VELMORA_UPDATE_TOKEN", "very-secret-token"};
    // Giving no value keeps a wrapper setting of the surrounding shell out of these tests.
    ScopedEnv nix{"VELMORA_NIX_WRAPPER", std::nullopt};

    void SetUp() override {
        app.events = &events;
        app.cache_dir = cache.path();
        app.services.put(verified);
        app.services.put(loop);
        app.services.put(std::make_shared<UpdateDownloads>(loop));
        // The running build is older than the one offered below, 20260427-1558 against
        // 20260501-0000, which is why the check reports an update.
        app.services.put(std::make_shared<RunningBuild>(RunningBuild{"20260427-1558"}));
    }

    Reply run(Handler handler, const std::string& args) {
        CommandEntry entry{"cmd", RunMode::worker_pool, handler};
        return Dispatcher::run(entry, args, "main", app);
    }
};

TEST_F(UpdateCommands, CheckThenDownloadWithProgressEvents) {
    const std::string folder = "/api/packages/me/generic/velmora/latest/";
    server.set_routes({{folder + "update.json",
                        {{"body", R"({"version":"20260501-0000","filename":"v.AppImage","sha256":")" +
                                      digest_of("build bytes") + R"(","notes":"Neu"})"}}},
                       {folder + "v.AppImage", {{"body", "build bytes"}}}});
    auto check = run(&cmd_check_for_update, "{}");
    ASSERT_TRUE(check.ok()) << check.text();
    auto info = Json::parse(check.text());
    EXPECT_EQ(info["available"], true);
    EXPECT_EQ(info["release_notes"], "Neu");

    // The address and digest from the first reply are passed on unchanged, though the names
    // differ: download_url becomes downloadUrl and sha256 becomes expectedSha256.
    auto downloaded = run(&cmd_download_update,
                          Json{{"downloadUrl", info["download_url"]}, {"expectedSha256", info["sha256"]}}.dump());
    ASSERT_TRUE(downloaded.ok()) << downloaded.text();
    EXPECT_EQ(Json::parse(downloaded.text()), (cache.path() / "v.AppImage").string());
    EXPECT_TRUE(verified->contains(cache.path() / "v.AppImage"));
    ASSERT_GE(events.events.size(), 2u);
    EXPECT_EQ(events.events.back().first, "update-progress");
    EXPECT_EQ(events.events.back().second, R"({"downloaded":11,"total":11,"percent":100.0})");

    // An explicit null counts as no digest given, not as an argument of the wrong type.
    auto null_digest =
        run(&cmd_download_update, Json{{"downloadUrl", info["download_url"]}, {"expectedSha256", nullptr}}.dump());
    EXPECT_TRUE(null_digest.ok()) << null_digest.text();
}

TEST_F(UpdateCommands, ErrorsNeverCarryTheToken) {
    server.set_routes({});
    auto check = run(&cmd_check_for_update, "{}");
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.text(), "Update-Check fehlgeschlagen (HTTP 404 Not Found). Token konfiguriert: true");

    auto download = run(&cmd_download_update, R"({"downloadUrl": "file:///etc/hostname"})");
    ASSERT_FALSE(download.ok());
    // Searching for the scheme word as well catches a leaked header, in which the token would
    // appear only in encoded form.
    for (const auto& text : {check.text(), download.text()}) {
        EXPECT_EQ(text.find("very-secret-token"), std::string::npos) << text;
        EXPECT_EQ(text.find("Basic"), std::string::npos) << text;
    }

    // This inner setting covers the fixture's https address until the test ends. With a token
    // configured, a plain http registry is refused.
    ScopedEnv plain_registry("VELMORA_UPDATE_REGISTRY", "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(run(&cmd_check_for_update, "{}").text(),
              "Update-Registry muss https verwenden, wenn ein Token gesetzt ist");
    // The error has to name the missing key, so the caller can tell which argument was left out.
    auto missing_arg = run(&cmd_download_update, "{}");
    EXPECT_FALSE(missing_arg.ok());
    EXPECT_NE(missing_arg.text().find("downloadUrl"), std::string::npos);
}

}  // namespace
}  // namespace velmora
