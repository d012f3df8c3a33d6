// Test fixture: a real velmora.db in a fresh temporary directory, opened the way the program opens it.
#pragma once

#include "db/database.hpp"
#include "db/store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::testing {

class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(dir.path() / "velmora.db");
        ASSERT_TRUE(opened.ok()) << opened.error();
        db = opened.value();
    }
    // The locked connection for direct statements in a test.
    template <class F>
    auto with(F&& f) {
        return store::with_lock(*db, std::forward<F>(f));
    }
    // Runs SQL that must succeed.
    void exec(const std::string& sql) {
        auto g = db->lock();
        ASSERT_TRUE(g.ok());
        auto st = (**g).exec(sql);
        ASSERT_TRUE(st.ok()) << st.error() << "\n" << sql;
    }
    std::int64_t count(const std::string& sql) {
        auto g = db->lock();
        EXPECT_TRUE(g.ok());
        auto st = (**g).prepare(sql);
        EXPECT_TRUE(st.ok()) << st.error();
        auto more = st->step();
        EXPECT_TRUE(more.ok() && *more) << sql;
        return st->int64(0);
    }

    TempDir dir;
    std::shared_ptr<Database> db;
};

}  // namespace velmora::testing

#include <ctime>
#include <optional>
#include <regex>

#include "support/scoped_tz.hpp"

namespace velmora::testing {

// Local RFC 3339 with the given offset ("+01:00", "+02:00", "+00:00"): fraction 0, 3, 6 or 9 digits.
inline bool is_rfc3339_with_offset(const std::string& s, const std::string& offsets_regex) {
    static const std::string base = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?)";
    return std::regex_match(s, std::regex(base + "(" + offsets_regex + ")"));
}

}  // namespace velmora::testing
