// The atomic file replace: content, mode and owner as asked, the old file whole and no temp file
// left whenever the replace does not happen.
#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using velmora::AtomicWriteFailure;
using velmora::AtomicWriteOptions;

namespace {

// Gives each test a directory holding a single file with the text `old`, so both the content and
// any leftover beside it can be checked.
class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart. Whatever an earlier
        // process with the same id left behind is removed before use.
        dir_ = fs::temp_directory_path() / ("atomic-file-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        target_ = (dir_ / "data.json").string();
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the test starts.
        std::ofstream(target_) << "old";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string content() const {
        std::ifstream in(target_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts the entries directly in the directory: 1 means the target alone, and a forgotten temp
    // file would make it 2.
    std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

    fs::path dir_;
    std::string target_;
};

TEST_F(AtomicFile, ReplacesWithModeAndOwnerAndLeavesNoTempFile) {
    AtomicWriteOptions options;
    options.mode = 0640;
    // Only root may give a file to another user, so the owner is requested and checked only then;
    // other runs test content and mode.
    if (::geteuid() == 0) options.owner = std::pair{uid_t{4321}, gid_t{4322}};
    // An empty optional means success; a failure would carry its stage and an errno.
    EXPECT_EQ(velmora::replace_file_atomically(target_, "new", options), std::nullopt);
    EXPECT_EQ(content(), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode also contains.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_EQ(files(), 1u);
}

TEST_F(AtomicFile, AFailedWriteOrAnAbandonedRenameKeepsTheOldFileWhole) {
    struct Case {
        const char* name;
        AtomicWriteOptions options;
        AtomicWriteFailure::Stage stage;
        int error;
    };
    AtomicWriteOptions disk_full;
    // Stands in for the real writing: of the 22 bytes it writes 11, then returns ENOSPC as its
    // error. The temp file therefore has content when the replace gives up.
    disk_full.write = [](int fd, std::string_view data) {
        (void)!::write(fd, data.data(), data.size() / 2);
        return ENOSPC;
    };
    AtomicWriteOptions changed;
    // Runs when the new text is already written but the target is still untouched. Stopping is the
    // caller's choice, so the error stays 0.
    changed.before_rename = [] { return false; };
    const Case cases[] = {
        {"write fails half-way", disk_full, AtomicWriteFailure::Stage::Write, ENOSPC},
        {"caller abandons", changed, AtomicWriteFailure::Stage::Abandoned, 0},
    };
    // The cases share one target without a reset, since neither may change it.
    for (const auto& c : cases) {
        auto failed = velmora::replace_file_atomically(target_, "a much longer new text", c.options);
        ASSERT_TRUE(failed) << c.name;
        EXPECT_EQ(failed->stage, c.stage) << c.name;
        EXPECT_EQ(failed->error, c.error) << c.name;
        EXPECT_EQ(content(), "old") << c.name;
        EXPECT_EQ(files(), 1u) << c.name;
    }
}

TEST_F(AtomicFile, AMissingDirectoryIsATempFileFailure) {
    // The parent directory is not created on the way, so the first step, creating the temp file,
    // already fails.
    auto failed = velmora::replace_file_atomically((dir_ / "none" / "x").string(), "new");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->stage, AtomicWriteFailure::Stage::TempFile);
    EXPECT_EQ(failed->error, ENOENT);
}

}  // namespace
