// Unicode rules of the context commands (full lower-casing, White_Space) must not follow the
// process locale. The whole suite runs a second time with VELMORA_TEST_LOCALE=tr_TR.UTF-8, where a
// locale-dependent lower-casing would map "I" to dotless "ı".
#include "context/compaction_archive.hpp"
#include "context/file_access.hpp"
#include "context_fixture.hpp"
#include "core/unicode.hpp"

#include <clocale>
#include <cstdlib>

namespace velmora {
namespace {

using testing_context::ContextDbTest;

class LocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* wanted = std::getenv("VELMORA_TEST_LOCALE");
        if (!wanted || !*wanted) return;
        ASSERT_NE(std::setlocale(LC_ALL, wanted), nullptr) << "setlocale(" << wanted << ") failed";
    }
};
const auto* const kLocaleEnv = ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

TEST(LocaleCheck, RequestedLocaleIsActive) {
    const char* wanted = std::getenv("VELMORA_TEST_LOCALE");
    if (!wanted || !*wanted) GTEST_SKIP() << "runs under the default locale";
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), wanted);
}

class UnicodeRulesTest : public ContextDbTest {
protected:
    std::string detect(const std::string& message) {
        const Json r = value(call(&cmd_detect_issue, {{"errorMessage", message}, {"context", "x"}}));
        return r.is_null() ? "" : r["id"].get<std::string>();
    }
    void save(const std::string& id, const std::string& trigger) {
        Json p = {{"id", id},
                  {"name", id},
                  {"description", ""},
                  {"trigger", trigger},
                  {"old_approach", ""},
                  {"new_approach", ""},
                  {"reason", ""},
                  {"occurrence_count", 0},
                  {"auto_corrected", false},
                  {"created_at", ""},
                  {"updated_at", ""}};
        ASSERT_TRUE(call(&cmd_save_pattern, {{"pattern", p}}).ok());
    }
};

TEST_F(UnicodeRulesTest, TriggerMatchUsesFullRootLowerCasing) {
    save("dotted", "İSTANBUL");  // lower-cases to "i" + U+0307
    save("plain", "FILE NOT FOUND");
    struct Case {
        std::string message;
        std::string id;
    };
    const Case cases[] = {
        {"file not found", "plain"},  // "I" -> "i", never dotless
        {"FİLE NOT FOUND", ""},       // U+0130 keeps its combining dot
        {"fıle not found", ""},       // dotless ı is another letter
        {"in İstanbul", "dotted"},   {"in istanbul", ""}, {"KELVIN \u212A", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.message), c.id) << c.message;
}

TEST(UnicodeRules, FuzzyQueryAndNamesLowerCasedLocaleIndependently) {
    testing_context::TempDir tree;
    tree.write("INDEX.TXT", "x");
    tree.write("İndex.md", "x");
    std::vector<std::string> names;
    for (const auto& m : context::fuzzy_search_files(tree.path().string(), "index")) names.push_back(m.name);
    // "I" lower-cases to "i" (a Turkish rule would give dotless "ı" and lose INDEX.TXT); "İ" keeps
    // its combining dot, which costs İndex.md the run bonus of its second letter (81 against 77).
    EXPECT_EQ(names, (std::vector<std::string>{"INDEX.TXT", "İndex.md"}));
    names.clear();
    for (const auto& m : context::fuzzy_search_files(tree.path().string(), "İ")) names.push_back(m.name);
    EXPECT_EQ(names, std::vector<std::string>{"İndex.md"});
}

TEST(UnicodeRules, ExtractionSplitsAndTrimsAtUnicodeWhiteSpace) {
    context::ExtractedContext e;
    context::scan_messages(Json::array({{{"content",
                                          "\xC2\x85TODO prüfen\x0B\n"  // NEL before, VT after
                                          "a/b.c\xC2\x85"
                                          "d/e.f\x0B"
                                          "g/h.i\xE2\x80\x83j/k.l"}}}),
                           e);
    EXPECT_EQ(e.open_questions, std::vector<std::string>{"TODO prüfen"});
    EXPECT_EQ(e.mentioned_files, (std::vector<std::string>{"a/b.c", "d/e.f", "g/h.i", "j/k.l"}));
}

}  // namespace
}  // namespace velmora
