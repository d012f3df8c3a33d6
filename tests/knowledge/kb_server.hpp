// Fixture for tests against the private MariaDB that run-with-mariadb.sh starts: an open
// connection for arranging rows, an empty `knowledge` table, a reset topic and an empty cache.
#pragma once

#include "knowledge/hint_engine.hpp"
#include "knowledge/knowledge_store.hpp"
#include "knowledge/session_topic.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// Fixture rows are written with designated initialisers naming only the fields a test cares about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmora::kbtest {

struct FixtureRow {
    std::string category = "allgemein";
    std::string title;
    std::string content;
    std::optional<std::string> tags;
    std::int64_t priority = 2;
    std::string status = "active";
    std::optional<std::string> related_ids;
    std::optional<std::string> source;
    std::string created_at = "2025-01-01 09:00:00";
    std::string updated_at = "2025-01-01 10:00:00";
};

inline knowledge::mysql::Param opt_param(const std::optional<std::string>& v) {
    return v ? knowledge::mysql::Param(*v) : knowledge::mysql::Param(nullptr);
}

class MariaDbFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("CLAUDE_MYSQL_HOST")) GTEST_SKIP() << "needs the test server (run-with-mariadb.sh)";
        cfg = knowledge::knowledge_config_from_env();
        auto c = knowledge::mysql::Connection::open(cfg.settings, cfg.bounds);
        ASSERT_TRUE(c.ok()) << c.error();
        admin = std::move(c.value());
        ASSERT_TRUE(admin.execute("DELETE FROM knowledge").ok());
        ::testing::internal::CaptureStdout();
        knowledge::reset_session_topic();
        ::testing::internal::GetCapturedStdout();
        knowledge::hint_cache().clear();
    }

    std::int64_t insert(const FixtureRow& r) {
        auto res = admin.execute(
            "INSERT INTO knowledge (category, title, content, tags, priority, status, related_ids, source, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {r.category, r.title, r.content, opt_param(r.tags), r.priority, r.status, opt_param(r.related_ids),
             opt_param(r.source), r.created_at, r.updated_at});
        EXPECT_TRUE(res.ok()) << res.error();
        return static_cast<std::int64_t>(admin.last_insert_id().value_or(0));
    }

    knowledge::KnowledgeConfig cfg;
    knowledge::mysql::Connection admin;
};

// Captures standard output for the lifetime of a scope-bound check.
class StdoutCapture {
public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    std::string take() { return ::testing::internal::GetCapturedStdout(); }
};

}  // namespace velmora::kbtest
