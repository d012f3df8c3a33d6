// What run() takes from the environment: the web engine switches and the knowledge-base settings.
#include "app/run.hpp"
#include "support/env_of.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace velmora {
namespace {

// Checks two users of the environment. One changes the process environment and fills in the engine
// switches that are missing; the other builds the pool settings from a map wrapped by env_of and
// then prints a line naming host and port. For both, an empty value counts as set and is kept,
// while the pool settings also treat invalid UTF-8 as unset.
TEST(WebEngineEnvironment, SetsOnlyWhatIsUnset) {
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "", 1);
    prepare_web_engine_environment();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "");

    // The roles are swapped: the preset 0 has to survive and the removed switch becomes 1.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    prepare_web_engine_environment();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
}

using velmora::testing::env_of;

struct PoolCase {
    const char* what;
    std::map<std::string, std::string> env;
    // Filled in the order host, user, password, database, port, as the full row shows.
    knowledge::mysql::Settings expected;
    const char* line;
};

TEST(KnowledgePoolSettings, FallbacksEmptyValuesAndTheLogLine) {
    const PoolCase cases[] = {
        {"nothing set", {}, {"", "claude", std::nullopt, "claude", 3306}, "🗄️ MySQL Pool erstellt (:3306)\n"},
        {"all set",
         {{"CLAUDE_MYSQL_USER", "kb"},
          {"CLAUDE_MYSQL_PASS", "p@ss:/w?rd"},
          {"CLAUDE_MYSQL_HOST", "db.example"},
          {"CLAUDE_MYSQL_DB", "wissen"}},
         {"db.example", "kb", "p@ss:/w?rd", "wissen", 3306},
         "🗄️ MySQL Pool erstellt (db.example:3306)\n"},
        {"empty values stay empty",
         {{"CLAUDE_MYSQL_USER", ""}, {"CLAUDE_MYSQL_PASS", ""}, {"CLAUDE_MYSQL_HOST", ""}, {"CLAUDE_MYSQL_DB", ""}},
         {"", "", "", "", 3306},
         "🗄️ MySQL Pool erstellt (:3306)\n"},
        {"invalid UTF-8 counts as unset",
         {{"CLAUDE_MYSQL_USER", "\xff\xfe"}, {"CLAUDE_MYSQL_DB", "a\xc3"}, {"CLAUDE_MYSQL_HOST", "h\x80"}},
         {"", "claude", std::nullopt, "claude", 3306},
         "🗄️ MySQL Pool erstellt (:3306)\n"},
    };
    // An unset password stays nullopt while an empty one stays an empty string, so the rows keep
    // the two apart. User and database fall back to a default name, the host to an empty string.
    for (const auto& c : cases) {
        auto pool = knowledge_pool_from_env(env_of(c.env));
        EXPECT_EQ(pool.settings.user, c.expected.user) << c.what;
        EXPECT_EQ(pool.settings.password, c.expected.password) << c.what;
        EXPECT_EQ(pool.settings.host, c.expected.host) << c.what;
        EXPECT_EQ(pool.settings.port, c.expected.port) << c.what;
        EXPECT_EQ(pool.settings.database, c.expected.database) << c.what;
        std::ostringstream out;
        print_knowledge_pool_line(pool, out);
        EXPECT_EQ(out.str(), c.line) << c.what;
        // Only the row with every variable set holds this text, so that row is the one that can
        // fail here.
        EXPECT_EQ(out.str().find("p@ss"), std::string::npos) << "the password is never printed";
    }
}

}  // namespace
}  // namespace velmora
