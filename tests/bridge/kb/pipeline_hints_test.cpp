// The send pipeline with a real knowledge base (run under run-with-mariadb.sh): the exact "message"
// line with context block, knowledge hints and resume id, and the hint schedule across messages.
#include "bridge/pipeline_support.hpp"
#include "knowledge/kb_server.hpp"

namespace bridge_test {
namespace {

using velmora::kbtest::FixtureRow;

class PipelineWithKnowledge : public velmora::kbtest::MariaDbFixture {
protected:
    // Turns an inserted row into the formatter's input, so the expected block can be built from
    // the same data the database holds. The id is passed separately because it is known only after
    // the insert.
    velmora::knowledge::HintRow hint(std::int64_t id, const FixtureRow& r) {
        return {id, r.category, r.title, r.content, r.tags, 0};
    }
};

TEST_F(PipelineWithKnowledge, TheMessageLineCarriesBlockHintsAndResumeId) {
    BridgeWorld w;
    FixtureRow row{.category = "docker",
                   .title = "Compose neu bauen",
                   .content = "docker compose build --no-cache hilft",
                   .tags = "docker,compose",
                   .priority = 5};
    const std::int64_t id = insert(row);
    add_sticky(w, "rule:sprache", "Immer auf Deutsch antworten");
    // Taken before sending, as the sticky part the message must carry unchanged in front of the
    // hints.
    auto block = velmora::context::build_context_block(*w.app);
    ASSERT_TRUE(block);
    add_session(w, "s-1", "claude-s1", "2026-04-01T09:00:00+02:00");

    testing::internal::CaptureStdout();
    auto sent = velmora::bridge::send_chat_message(*w.app, "Mein docker compose build bleibt haengen");
    // The capture is ended before the assertion, so a failed send does not leave stdout
    // redirected.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sent.ok()) << sent.error();

    auto lines = wait_request_lines(w, "message");
    ASSERT_EQ(lines.size(), 1u);
    const std::string hints = velmora::knowledge::format_hint_block({hint(id, row)});
    // The request id is copied from the line itself and is therefore not checked. Everything else
    // is, including the blank line between block and hints. Comparing the dumped text also rules
    // out additional fields.
    Json expected{{"command", "message"},
                  {"context", *block + "\n\n" + hints},
                  {"id", Json::parse(lines[0])["id"]},
                  {"message", "Mein docker compose build bleibt haengen"},
                  {"resumeSessionId", "claude-s1"}};
    EXPECT_EQ(lines[0], velmora::dump_json(expected));
    // The hint step prints its own line; the pipeline adds none.
    std::size_t bulbs = 0;
    // Moving on by one byte after a match is enough to avoid counting the same symbol twice.
    for (std::size_t p = 0; (p = out.find("💡", p)) != std::string::npos; ++p) ++bulbs;
    EXPECT_EQ(bulbs, 1u) << out;
    EXPECT_NE(out.find("💡 KB-Hints an Context angehängt (~" + std::to_string(hints.size()) + " Bytes)"),
              std::string::npos)
        << out;
}

TEST_F(PipelineWithKnowledge, HintsGoWithTheFirstAndEveryThirdMessageNeverRepeated) {
    BridgeWorld w;
    std::vector<std::int64_t> ids;
    // Priorities 1 to 6 are inserted in order, so the position in ids also gives the rank: ids[0]
    // is the most important entry.
    for (int p = 1; p <= 6; ++p)
        ids.push_back(insert({.category = "docker",
                              .title = "Container Hinweis " + std::to_string(p),
                              .content = "docker container startet nicht, Fall " + std::to_string(p),
                              .tags = std::nullopt,
                              .priority = p}));
    std::vector<Json> lines;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(
            velmora::bridge::send_chat_message(*w.app, "docker container Problem Nummer " + std::to_string(i)).ok());
        // Waits until i message lines have arrived in total; the last of them belongs to the
        // message just sent.
        auto got = wait_request_lines(w, "message", static_cast<std::size_t>(i));
        ASSERT_EQ(got.size(), static_cast<std::size_t>(i));
        lines.push_back(Json::parse(got.back()));
    }
    // No sticky context: the hints alone are the context, without leading line feeds.
    for (int i : {1, 2, 4}) EXPECT_FALSE(lines[static_cast<std::size_t>(i)].contains("context")) << i + 1;
    ASSERT_TRUE(lines[0].contains("context"));
    ASSERT_TRUE(lines[3].contains("context"));
    const std::string first = lines[0]["context"], fourth = lines[3]["context"];
    EXPECT_EQ(first.rfind("<knowledge-hints>\nRelevante KB-Einträge (3 Treffer):", 0), 0u) << first;
    EXPECT_EQ(fourth.rfind("<knowledge-hints>\nRelevante KB-Einträge (3 Treffer):", 0), 0u) << fourth;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        // The closing asterisks keep ids apart: "**#1**" is not found inside "**#12**".
        const std::string tag = "**#" + std::to_string(ids[k]) + "**";
        // The three most important (priority 1 is the highest) first, the next three on the fourth message.
        EXPECT_EQ(first.find(tag) != std::string::npos, k < 3) << tag;
        // Together with the line above, this puts each entry in exactly one of the two rounds, so
        // a hint sent with message 1 cannot come back with message 4.
        EXPECT_EQ(fourth.find(tag) != std::string::npos, k >= 3) << tag;
    }
}

}  // namespace
}  // namespace bridge_test
