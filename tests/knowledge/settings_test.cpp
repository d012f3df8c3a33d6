// Connection settings read from the environment: defaults, empty values, invalid text.
#include "command_support.hpp"
#include "knowledge/knowledge_store.hpp"

#include <gtest/gtest.h>

namespace velmora::knowledge {
namespace {

using kbtest::EnvOverride;

TEST(KnowledgeSettings, DefaultsOnlyForUnsetOrInvalidValues) {
    {
        EnvOverride host("CLAUDE_MYSQL_HOST", nullptr), user("CLAUDE_MYSQL_USER", nullptr),
            pass("CLAUDE_MYSQL_PASS", nullptr), db("CLAUDE_MYSQL_DB", nullptr);
        const auto s = knowledge_settings_from_env();
        EXPECT_EQ(s.host, "");
        EXPECT_EQ(s.user, "claude");
        EXPECT_EQ(s.password, std::nullopt);
        EXPECT_EQ(s.database, "claude");
        EXPECT_EQ(s.port, 3306u);
    }
    {
        // Empty values stay empty; a password with URL characters is kept as one field, unchanged.
        EnvOverride host("CLAUDE_MYSQL_HOST", "db.example"), user("CLAUDE_MYSQL_USER", ""),
            pass("CLAUDE_MYSQL_PASS", "p@ss/w:rd#?"), db("CLAUDE_MYSQL_DB", "");
        const auto s = knowledge_settings_from_env();
        EXPECT_EQ(s.host, "db.example");
        EXPECT_EQ(s.user, "");
        EXPECT_EQ(s.password, std::optional<std::string>("p@ss/w:rd#?"));
        EXPECT_EQ(s.database, "");
    }
    {
        EnvOverride user("CLAUDE_MYSQL_USER", "\xff\xfe"), pass("CLAUDE_MYSQL_PASS", "\xc3"),
            db("CLAUDE_MYSQL_DB", "\x80");
        const auto s = knowledge_settings_from_env();
        EXPECT_EQ(s.user, "claude");
        EXPECT_EQ(s.password, std::nullopt);
        EXPECT_EQ(s.database, "claude");
    }
}

}  // namespace
}  // namespace velmora::knowledge
