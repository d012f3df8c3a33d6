// The program's own command table and dispatcher against a registry that takes every request and
// never answers: a hundred update requests at once (more than the command pool has workers) leave
// other commands served, those beyond the update client's limit are refused at once in German, and
// the stalled ones end when their downloads are cancelled or the registry goes away.
#include "app/command_table.hpp"
#include "core/app_context.hpp"
#include "core/dispatcher.hpp"
#include "core/worker_pool.hpp"
#include "db/database.hpp"
#include "update/http_loop.hpp"
#include "update/http_test_support.hpp"
#include "update/registry_test_server.hpp"
#include "update/running_build.hpp"
#include "update/update_download.hpp"
#include "update/verified_downloads.hpp"
#include "support/collected_replies.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using update_test::RegistryServer;
using update_test::ScopedEnv;
using update_test::TempDir;
using update_test::wait_until;
namespace fs = std::filesystem;

using Replies = testing::CollectedReplies;

constexpr const char* kFolder = "/api/packages/me/generic/velmora/latest/";
constexpr std::size_t kRequests = 100;  // more than the 64 workers of the command pool
// Checks and the downloads a user started have slots of their own: the limit's worth of each.
constexpr std::size_t kLimit = 2 * HttpLoop::kDefaultMaxRequests;
// Well below the client's 30 s head deadline: an answer only after that would come from a request
// that ended, not from a free worker.
constexpr auto kAnswerBound = 10s;

TEST(StalledRegistry, HundredRequestsLeaveOtherCommandsServedAndEndOnCancelOrWhenTheRegistryGoes) {
    std::optional<RegistryServer> server(std::in_place);
    TempDir dir;
    ScopedEnv automation{"VELMORA_AUTOMATION", "1"};
    ScopedEnv ca{"VELMORA_TEST_CA_FILE", server->ca_file().string()};
    ScopedEnv registry{"VELMORA_UPDATE_REGISTRY", server->origin()};
    ScopedEnv owner{"VELMORA_UPDATE_OWNER", "me"};
    ScopedEnv token{"VELMORA_UPDATE_TOKEN", "very-secret-token"};
    ScopedEnv nix{"VELMORA_NIX_WRAPPER", std::nullopt};

    // The manifest and every build file: the request is read, the answer never comes.
    Json routes = {{std::string(kFolder) + "update.json", {{"stall", true}}}};
    auto build_url = [&](std::size_t i) { return std::string(kFolder) + "b" + std::to_string(i) + ".AppImage"; };
    for (std::size_t i = 0; i < kRequests; ++i) routes[build_url(i)] = {{"stall", true}};
    server->set_routes(routes);

    WorkerPool pool{8, 64};  // the program's command pool
    AppContext app;
    app.pool = &pool;
    app.cache_dir = dir.path() / "cache";
    auto loop = std::make_shared<HttpLoop>();
    app.services.put(loop);
    app.services.put(std::make_shared<UpdateDownloads>(loop));
    app.services.put(std::make_shared<VerifiedDownloads>());
    app.services.put(std::make_shared<RunningBuild>(RunningBuild{"20260427-1558"}));
    app.services.put<Database>(Database::open(dir.path() / "velmora.db").value());
    Dispatcher dispatcher(command_table(), pool, app);

    const std::string busy = "Zu viele gleichzeitige Update-Anfragen (höchstens 8) — bitte später erneut versuchen.";
    ASSERT_EQ(loop->busy_text(), busy);

    // Checks and downloads alternate; each download has a file of its own, so none replaces another.
    auto update = std::make_shared<Replies>();
    for (std::size_t i = 0; i < kRequests; ++i) {
        if (i % 2 == 0)
            ASSERT_TRUE(dispatcher.invoke("check_for_update", "{}", "main", Replies::slot(update, "check")));
        else
            ASSERT_TRUE(dispatcher.invoke("download_update",
                                          Json{{"downloadUrl", server->origin() + build_url(i)}}.dump(), "main",
                                          Replies::slot(update, "download")));
    }

    // The limit's worth reach the registry and wait there; every other one is refused at once.
    ASSERT_TRUE(update->wait_for_count(kRequests - kLimit, kAnswerBound)) << update->count() << " answered";
    ASSERT_TRUE(wait_until([&] { return server->requests().size() >= kLimit; }, kAnswerBound))
        << server->requests().size() << " requests reached the registry";
    std::size_t stalled_downloads = 0;
    for (const auto& request : server->requests())
        if (request["path"].get<std::string>() != std::string(kFolder) + "update.json") ++stalled_downloads;
    {
        std::lock_guard lock(update->m);
        ASSERT_EQ(update->got.size(), kRequests - kLimit);
        for (const auto& [name, reply] : update->got) {
            ASSERT_FALSE(reply.ok()) << name << ": " << reply.text();
            EXPECT_EQ(reply.text(),
                      (name == "check" ? "Update-Check fehlgeschlagen (Netzwerk): " : "Download-Fehler: ") + busy);
        }
    }

    // Meanwhile other commands are served, several at once and without waiting for the registry.
    auto others = std::make_shared<Replies>();
    const std::pair<const char*, const char*> kOthers[] = {
        {"list_sessions", "{}"},
        {"get_all_settings", "{}"},
        {"get_current_version", "{}"},
    };
    constexpr std::size_t kRounds = 5;
    for (std::size_t round = 0; round < kRounds; ++round)
        for (const auto& [name, args] : kOthers)
            ASSERT_TRUE(dispatcher.invoke(name, args, "main", Replies::slot(others, name)));
    ASSERT_TRUE(others->wait_for_count(kRounds * std::size(kOthers), kAnswerBound))
        << others->count() << " of " << kRounds * std::size(kOthers) << " other commands answered";
    for (const auto& [name, reply] : others->since(0)) EXPECT_TRUE(reply.ok()) << name << ": " << reply.text();
    EXPECT_EQ(update->count(), kRequests - kLimit) << "a stalled request ended on its own";

    // Cancelling ends the stalled downloads with their German answer.
    auto cancel = std::make_shared<Replies>();
    ASSERT_TRUE(dispatcher.invoke("cancel_update_download", "{}", "main", Replies::slot(cancel, "cancel")));
    ASSERT_TRUE(cancel->wait_for_count(1, kAnswerBound));
    const Reply cancelled = cancel->since(0).front().second;
    ASSERT_TRUE(cancelled.ok()) << cancelled.text();
    EXPECT_EQ(Json::parse(cancelled.text()), stalled_downloads > 0);
    ASSERT_TRUE(update->wait_for_count(kRequests - kLimit + stalled_downloads, kAnswerBound));
    for (const auto& [name, reply] : update->since(kRequests - kLimit)) {
        EXPECT_EQ(name, "download");
        EXPECT_EQ(reply.text(), kDownloadCancelled);
    }

    // The registry goes away: the stalled checks end with a network failure, not a hang.
    server.reset();
    ASSERT_TRUE(update->wait_for_count(kRequests, kAnswerBound)) << update->count() << " of " << kRequests;
    for (const auto& [name, reply] : update->since(kRequests - kLimit + stalled_downloads)) {
        EXPECT_EQ(name, "check");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.text().rfind("Update-Check fehlgeschlagen (Netzwerk): ", 0), 0u) << reply.text();
        EXPECT_EQ(reply.text().find(busy), std::string::npos) << reply.text();
    }
    for (const auto& [name, reply] : update->since(0))
        EXPECT_EQ(reply.text().find("very-secret-token"), std::string::npos) << reply.text();
    // No private download file is left behind.
    EXPECT_TRUE(wait_until([&] {
        std::error_code ec;
        return fs::directory_iterator(app.cache_dir, ec) == fs::directory_iterator() || ec;
    }));
}

}  // namespace
}  // namespace velmora
