// The per-page outbox: one call in flight, what arrives meanwhile merged into the next call in
// order, calls within their limits.
#include "shell/event_outbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Builds one event as JSON text: event(3, 2) gives ["e",{"i":3,"pad":"xx"}]. The number shows the
// order later, and pad adds exactly that many bytes.
std::string event(int i, std::size_t pad = 0) {
    return "[\"e\"," + nlohmann::json({{"i", i}, {"pad", std::string(pad, 'x')}}).dump() + "]";
}

// The event numbers of one call, checking that it is one valid JSON array of [name, payload].
std::vector<int> numbers(const std::string& call) {
    // parse() and at() throw on malformed text or a missing field, so a badly joined batch fails
    // the test instead of yielding fewer numbers.
    std::vector<int> out;
    for (const auto& e : nlohmann::json::parse(call)) out.push_back(e.at(1).at("i").get<int>());
    return out;
}

TEST(EventOutbox, OneCallInFlightAndWhatArrivesMeanwhileGoesInTheNextCall) {
    EventOutbox box;
    EXPECT_FALSE(box.next());
    box.add(event(1));
    auto first = box.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(numbers(*first), (std::vector<int>{1}));

    for (int i = 2; i <= 4; ++i) box.add(event(i));
    // next() is empty both when nothing waits and when a call is in flight; here three events
    // wait, so it can only be the latter.
    EXPECT_FALSE(box.next()) << "a second call while the first is in flight";
    box.completed();
    auto second = box.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(numbers(*second), (std::vector<int>{2, 3, 4}));

    box.completed();
    EXPECT_FALSE(box.next());
    EXPECT_FALSE(box.in_flight());
}

TEST(EventOutbox, SplitsCallsAtTheirLimitsInOrder) {
    struct Case {
        const char* what;
        int events;
        std::size_t pad;
        std::vector<std::size_t> call_sizes;
    };
    // Two events of this size fit in a call, but three exceed the limit through their JSON
    // wrapping, so five events split into 2, 2 and 1. By count, 1200 events split into 512, 512
    // and 176.
    const std::size_t big = EventOutbox::kMaxBytes / 3;
    for (const auto& c : {Case{"event count", 1200, 0, {512, 512, 176}}, Case{"bytes", 5, big, {2, 2, 1}},
                          Case{"one event above the byte limit goes alone", 2, EventOutbox::kMaxBytes + 10, {1, 1}}}) {
        SCOPED_TRACE(c.what);
        EventOutbox box;
        for (int i = 0; i < c.events; ++i) box.add(event(i, c.pad));
        std::vector<int> all;
        std::vector<std::size_t> sizes;
        while (auto call = box.next()) {
            auto n = numbers(*call);
            sizes.push_back(n.size());
            all.insert(all.end(), n.begin(), n.end());
            // Without this the next call would be withheld and the loop would end after one round.
            box.completed();
        }
        EXPECT_EQ(sizes, c.call_sizes);
        // Has to hold before the loop below indexes all.
        ASSERT_EQ(all.size(), static_cast<std::size_t>(c.events));
        for (int i = 0; i < c.events; ++i) EXPECT_EQ(all[i], i);
    }
}

TEST(EventOutbox, ClearDropsWhatWaitsButNotTheCallInFlight) {
    EventOutbox box;
    box.add(event(1));
    ASSERT_TRUE(box.next());
    box.add(event(2));
    box.clear();
    EXPECT_TRUE(box.in_flight());
    box.completed();
    // Event 2 is gone for good: finishing the call in flight does not bring it back.
    EXPECT_FALSE(box.next());
}

}  // namespace
}  // namespace velmora
