// Waiting for a page's ready announcement: released in order by the announcement, by the time
// limit, or (with false) when the window goes; a new page load forgets earlier announcements.
#include "shell/page_readiness.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `bound` has passed.
template <class Pred>
bool iterate_until(Pred done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
}

struct Log {
    std::vector<std::string> lines;
    PageReadiness::Waiter note(std::string name) {
        return [this, name](bool exists) { lines.push_back(name + (exists ? ":exists" : ":gone")); };
    }
};

TEST(PageReadiness, TheAnnouncementReleasesItsWaitersInOrderAndLaterWaitsRunAtOnce) {
    PageReadiness page;
    Log log;
    page.wait("presentation-ready", 60s, log.note("slide1"));
    page.wait("other-ready", 60s, log.note("other"));
    page.wait("presentation-ready", 60s, log.note("slide2"));
    page.announce("presentation-slide");  // not a ready event: ignored
    page.announce("presentation-ready");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"slide1:exists", "slide2:exists"}));

    page.wait("presentation-ready", 60s, log.note("slide3"));
    EXPECT_EQ(log.lines.back(), "slide3:exists");
    EXPECT_EQ(page.take_waiters().size(), 1u);  // only "other" still waits
}

TEST(PageReadiness, ANewPageLoadForgetsTheAnnouncementAndTheLimitEndsTheWait) {
    PageReadiness page;
    Log log;
    page.announce("presentation-ready");
    page.page_started();
    EXPECT_FALSE(page.announced("presentation-ready"));

    const auto start = std::chrono::steady_clock::now();
    page.wait("presentation-ready", 150ms, log.note("slide"));
    EXPECT_TRUE(log.lines.empty()) << "the new page has not said it is ready";
    ASSERT_TRUE(iterate_until([&] { return !log.lines.empty(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(log.lines, std::vector<std::string>{"slide:exists"});

    // Released once only: a late announcement does not run it again.
    page.announce("presentation-ready");
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(PageReadiness, AGoingWindowHandsBackItsWaitersAndTheirLimitsNeverFire) {
    Log log;
    {
        PageReadiness page;
        page.wait("presentation-ready", 50ms, log.note("a"));
        page.wait("presentation-ready", 50ms, log.note("b"));
        for (auto& fn : page.take_waiters()) fn(false);
        page.wait("presentation-ready", 50ms, log.note("dropped"));
    }  // destroyed with one waiter pending: its limit is removed with it
    EXPECT_EQ(log.lines, (std::vector<std::string>{"a:gone", "b:gone"}));
    iterate_until([] { return false; }, 300ms);
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(PageReadiness, OnlyNamesEndingInReadyAreReadyEvents) {
    struct Case {
        const char* name;
        bool ready;
    };
    for (auto c : {Case{"presentation-ready", true}, Case{"x-ready", true}, Case{"-ready", false}, Case{"ready", false},
                   Case{"presentation-ready-now", false}, Case{"chat-detached", false}})
        EXPECT_EQ(PageReadiness::is_ready_event(c.name), c.ready) << c.name;
}

}  // namespace
}  // namespace velmora
