// A real velmora.db in a fresh temporary directory, opened with the start-up schema, plus stdout
// capture for the progress lines.
#pragma once

#include "db/database.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace velmora::testing_support {

// Opens the database before each test and gives tests small SQL helpers that bypass the code under
// test. Every helper takes the database lock for its own duration, and count and text read the
// first column of the first row, failing the test if there is none. Opening must succeed before a
// helper can be used.
class GuardDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch_.path();
        auto opened = Database::open(dir_ / "velmora.db");
        ASSERT_TRUE(opened.ok()) << opened.error();
        db = opened.value();
    }
    // Lets go of the database before scratch_ is destroyed, so the fixture holds no open file by
    // then.
    void TearDown() override { db.reset(); }

    void exec(const std::string& sql) {
        auto g = db->lock();
        ASSERT_TRUE(g.ok());
        auto st = g.value()->exec(sql);
        ASSERT_TRUE(st.ok()) << st.error() << "\n" << sql;
    }
    std::int64_t count(const std::string& sql) {
        auto g = db->lock();
        EXPECT_TRUE(g.ok());
        auto st = g.value()->prepare(sql);
        EXPECT_TRUE(st.ok()) << st.error();
        auto more = st->step();
        EXPECT_TRUE(more.ok() && *more) << sql;
        return st->int64(0);
    }
    std::string text(const std::string& sql) {
        auto g = db->lock();
        EXPECT_TRUE(g.ok());
        auto st = g.value()->prepare(sql);
        EXPECT_TRUE(st.ok()) << st.error();
        auto more = st->step();
        EXPECT_TRUE(more.ok() && *more) << sql;
        // A visible marker keeps SQL NULL apart from an empty string.
        return st->is_null(0) ? "<NULL>" : st->text(0);
    }

    velmora::testing::TempDir scratch_;
    std::filesystem::path dir_;
    std::shared_ptr<Database> db;
};

// Captures what fn writes to standard output.
template <class F>
std::string stdout_of(F&& fn) {
    ::testing::internal::CaptureStdout();
    // Output written before or after this call is not part of the result.
    fn();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace velmora::testing_support
