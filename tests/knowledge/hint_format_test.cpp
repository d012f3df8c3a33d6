// The hint block, the hint cache and the session commands that need no server.
#include "knowledge/hint_engine.hpp"

#include <gtest/gtest.h>

namespace velmora::knowledge {
namespace {

TEST(HintBlock, ExactTextWithAndWithoutTags) {
    std::vector<HintRow> rows = {
        {7, "docker", "Netzwerk", "Zeile eins\nZeile zwei", std::string("docker,netz"), 1.5},
        {9, "fehler", "Leer", "", std::nullopt, 0.5},
        {11, "x", "Leere Tags", "Inhalt", std::string(""), 0.1},
    };
    EXPECT_EQ(format_hint_block(rows),
              "<knowledge-hints>\n"
              "Relevante KB-Einträge (3 Treffer):\n"
              "\n**#7** [docker] Netzwerk\n"
              "Zeile eins\nZeile zwei\n"
              "Tags: docker,netz\n"
              "\n**#9** [fehler] Leer\n"
              "\n"
              "\n**#11** [x] Leere Tags\n"
              "Inhalt\n"
              "</knowledge-hints>");
}

TEST(HintCacheTest, EntriesLiveSixtySecondsAndTheOldestGoesAtCapacity) {
    auto now = HintCache::Clock::time_point{} + std::chrono::hours(1);
    HintCache cache([&] { return now; });
    cache.insert("a:5", "");
    cache.insert("b:5", "block b");
    now += std::chrono::seconds(59);
    EXPECT_EQ(cache.lookup("a:5"), std::optional<std::string>(""));  // an empty text is a hit too
    now += std::chrono::seconds(1);
    EXPECT_EQ(cache.lookup("a:5"), std::nullopt);  // 60 s old: a miss, but still held
    EXPECT_EQ(cache.size(), 2u);
    cache.insert("a:5", "neu");  // replaces, stamped now
    EXPECT_EQ(cache.lookup("a:5"), std::optional<std::string>("neu"));

    // Fill to 100: "b:5" (oldest stamp) is removed when the 101st key arrives.
    for (int i = 0; i < 98; ++i) {
        now += std::chrono::milliseconds(1);
        cache.insert("k" + std::to_string(i), "t");
    }
    EXPECT_EQ(cache.size(), 100u);
    cache.insert("neu:5", "t");
    EXPECT_EQ(cache.size(), 100u);
    EXPECT_EQ(cache.lookup("b:5"), std::nullopt);
    EXPECT_EQ(cache.lookup("a:5"), std::optional<std::string>("neu"));
    // At capacity the oldest goes first even when the key is then replaced in place.
    cache.insert("neu:5", "t2");
    EXPECT_EQ(cache.size(), 99u);
    EXPECT_EQ(cache.lookup("a:5"), std::nullopt);
    EXPECT_EQ(cache.lookup("neu:5"), std::optional<std::string>("t2"));
}

TEST(HintCacheTest, InvalidateCountsAndPrints) {
    HintCache cache;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(invalidate_kb_cache(cache), "0 Cache-Eintraege geloescht");
    cache.insert("x:5", "a");
    cache.insert("y:5", "b");
    EXPECT_EQ(invalidate_kb_cache(cache), "2 Cache-Eintraege geloescht");
    EXPECT_EQ(
        ::testing::internal::GetCapturedStdout(),
        "🗑️ KB-Cache invalidiert (0 Eintraege geloescht)\n🗑️ KB-Cache invalidiert (2 Eintraege geloescht)\n");
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace velmora::knowledge
