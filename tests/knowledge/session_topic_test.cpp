// SessionTopic rules and the per-message topic step (schedule, project change, search terms).
#include "knowledge/hint_engine.hpp"
#include "knowledge/session_topic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::knowledge {
namespace {

class TopicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::internal::CaptureStdout();
        reset_session_topic();
        ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(TopicTest, ListsKeepTheirNewestEntriesOnce) {
    SessionTopic t;
    std::vector<std::string> words;
    for (int i = 0; i < 25; ++i) words.push_back("w" + std::to_string(i));
    t.add_keywords({"w0", "w0", "w1"});
    t.add_keywords(words);
    ASSERT_EQ(t.keywords.size(), 20u);
    EXPECT_EQ(t.keywords.front(), "w5");
    EXPECT_EQ(t.keywords.back(), "w24");

    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 29; ++i) ids.push_back(i);
    t.add_shown_ids(ids);
    t.add_shown_ids({100, 101, 102});
    ASSERT_EQ(t.shown_ids.size(), 30u);
    EXPECT_EQ(t.shown_ids.front(), 3);
    EXPECT_EQ(t.shown_ids.back(), 102);
    EXPECT_FALSE(t.was_shown(2));
    EXPECT_TRUE(t.was_shown(101));
}

TEST_F(TopicTest, ResetEmptiesEverythingAndPrintsItsLine) {
    advance_session_topic("Docker Problem in nixos");
    with_session_topic([](SessionTopic& t) { t.add_shown_ids({7}); });
    ::testing::internal::CaptureStdout();
    reset_session_topic();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🔄 Session-Topic zurückgesetzt (Smart Hints v2)\n");
    const auto t = session_topic_snapshot();
    EXPECT_TRUE(t.keywords.empty());
    EXPECT_TRUE(t.shown_ids.empty());
    EXPECT_FALSE(t.project.has_value());
    EXPECT_EQ(t.message_count, 0u);
    EXPECT_EQ(kb_session_status(), "Keywords: 0 | Shown: 0 | Messages: 0 | Project: none");
}

TEST_F(TopicTest, LookupOnMessagesOneFourSevenAndAfterAProjectChange) {
    std::vector<bool> lookups;
    for (int i = 0; i < 7; ++i) lookups.push_back(advance_session_topic("Frage ohne Projekt").lookup);
    EXPECT_EQ(lookups, (std::vector<bool>{true, false, false, true, false, false, true}));

    // Message 8 names a project for the first time: the counter restarts and it is looked up.
    with_session_topic([](SessionTopic& t) { t.add_shown_ids({1, 2}); });
    ::testing::internal::CaptureStdout();
    auto step = advance_session_topic("Was ist mit nixos?");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🔀 Projekt-Wechsel erkannt: None → nixos — Reset Hints\n");
    EXPECT_TRUE(step.lookup);
    EXPECT_TRUE(session_topic_snapshot().shown_ids.empty());
    EXPECT_EQ(session_topic_snapshot().message_count, 1u);

    // The same project again is no change; a message without a project keeps the stored one.
    EXPECT_FALSE(advance_session_topic("nixos again").lookup);
    EXPECT_FALSE(advance_session_topic("ohne Bezug").lookup);
    EXPECT_EQ(session_topic_snapshot().project, std::optional<std::string>("nixos"));

    // Another project mid-cycle: the previous one is shown in debug form.
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(advance_session_topic("Die Bridge hängt").lookup);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🔀 Projekt-Wechsel erkannt: Some(\"nixos\") → velmora — Reset Hints\n");
    EXPECT_EQ(kb_session_status().substr(kb_session_status().find("| Messages")), "| Messages: 1 | Project: velmora");
}

TEST_F(TopicTest, SearchTermsFollowTheTopicOnceItHoldsMoreThanThreeKeywords) {
    // Three keywords or fewer: the message's own keywords, plus its project.
    auto a = advance_session_topic("mysql verbindung");
    EXPECT_EQ(a.query, "mysql verbindung");
    EXPECT_FALSE(a.project.has_value());
    // Now the topic holds 5: the newest (at most 6) of the topic, older first.
    auto b = advance_session_topic("docker netzwerk prüfen");
    EXPECT_EQ(b.query, "mysql verbindung docker netzwerk prüfen");
    advance_session_topic("alpha beta gamma delta");
    auto c = advance_session_topic("wieder docker");
    EXPECT_EQ(c.query, "prüfen alpha beta gamma delta wieder");
    // A project in this message is appended to the query text.
    auto d = advance_session_topic("nixos");
    EXPECT_EQ(d.query, "alpha beta gamma delta wieder nixos nixos");
}

TEST_F(TopicTest, MessageWithoutKeywordsSearchesItsFirstHundredBytes) {
    // 99 bytes of two-letter words (no keywords), then "ü" straddles byte 100: it is kept whole.
    std::string words;
    for (int i = 0; i < 33; ++i) words += "du ";
    auto step = advance_session_topic(words + "ü du");
    EXPECT_EQ(step.query, words + "ü");
    EXPECT_EQ(advance_session_topic("").query, "");
}

}  // namespace
}  // namespace velmora::knowledge
