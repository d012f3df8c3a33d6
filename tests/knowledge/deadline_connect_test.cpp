// Connection attempts with a deadline of their own: an attempt still queued when its deadline
// passes is abandoned for good and never reaches the server later; unusable settings never queue.
#include "knowledge/mysql_client.hpp"

#include "core/worker_pool.hpp"
#include "silent_server.hpp"

#include <gtest/gtest.h>

#include <future>

namespace velmora::knowledge::mysql {
namespace {

using namespace std::chrono_literals;

Settings loopback(const kbtest::SilentServer& server) {
    Settings s;
    s.host = "127.0.0.1";
    s.user = "claude";
    s.database = "claude";
    s.port = server.port();
    return s;
}

TEST(DeadlineConnect, AttemptAbandonedWhileQueuedNeverStarts) {
    kbtest::SilentServer late("127.0.0.1"), marker("127.0.0.1");
    const Bounds bounds{1s, 1s};
    WorkerPool attempts(1, 1);

    // The only attempt worker is busy until released.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    attempts.post([released] { released.wait(); });

    const auto queued = connect_within(loopback(late), bounds, 200ms, attempts);
    EXPECT_EQ(queued.outcome, ConnectOutcome::TimedOut);
    release.set_value();

    // Queued behind the abandoned attempt on the single worker: when it is answered, the abandoned
    // attempt has had its turn (the silent marker holds its attempt for the 1 s greeting bound).
    const auto after = connect_within(loopback(marker), bounds, 10s, attempts);
    EXPECT_EQ(after.outcome, ConnectOutcome::Failed);
    EXPECT_EQ(marker.accepted(), 1);
    EXPECT_EQ(late.accepted(), 0) << "the abandoned attempt connected after its deadline";
}

TEST(DeadlineConnect, UnusableSettingsFailWithoutAnAttempt) {
    kbtest::SilentServer server("127.0.0.1");
    struct Case {
        const char* host;
        const char* user;
        const char* text;
    };
    const Case cases[] = {
        {"", "claude", kNoHostText},
        {"", "", kNoHostText},
        {"127.0.0.1", "", kNoUserText},
    };
    WorkerPool attempts(1, 1);
    for (const auto& c : cases) {
        Settings s = loopback(server);
        s.host = c.host;
        s.user = c.user;
        const auto got = connect_within(s, Bounds{1s, 1s}, 3s, attempts);
        EXPECT_EQ(got.outcome, ConnectOutcome::Failed) << c.host << "/" << c.user;
        EXPECT_EQ(got.error, c.text);
        auto direct = Connection::open(s, Bounds{1s, 1s});
        ASSERT_FALSE(direct.ok());
        EXPECT_EQ(direct.error(), c.text);
    }
    EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
}  // namespace velmora::knowledge::mysql
