// Lock file: stale, foreign, own and live ids, planted links and FIFOs, removal and the path seam.
#include "app/lock_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Runs the lock file code on a path in a scratch directory and compares the file, the normal
// output and the warnings with exact expectations. The fixture gives each test its own path and
// string streams; acquire clears the streams first, so they hold just the latest call's output.
// The lock owner's id is a parameter, which lets a test use the runner's real id as another live
// process.
class LockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch_.path();
        path_ = dir_ / "velmora.lock";
    }

    void write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void acquire(pid_t own) {
        out_.str("");
        err_.str("");
        acquire_lock_file_at(path_, own, out_, err_);
    }
    std::string created_line(pid_t own) const {
        return "🔒 Lock-Datei erstellt: " + path_.string() + " (PID " + std::to_string(own) + ")\n";
    }

    velmora::testing::TempDir scratch_;
    fs::path dir_, path_;
    std::ostringstream out_, err_;
};

// A pid that surely belongs to no running process: a child that has already been reaped.
pid_t ended_pid() {
    pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers copied from the test runner, which would
    // otherwise run or print twice.
    if (child == 0) ::_exit(0);
    // Waiting reaps the child; as a zombie its id would still exist and could pass for a live
    // process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(LockPidTest, ParsesTrimmedUnsignedThirtyTwoBitIds) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> pid;
    };
    // Blanks are trimmed at both ends only, one plus sign is allowed and the value must fit 32
    // bits: 4294967295 is the largest, 4294967296 one too many. Zero still parses.
    const Case cases[] = {
        {"12345", 12345},
        {" \t12345\r\n", 12345},
        {"+42", 42},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"0", 0},
        {"4294967296", std::nullopt},
        {"-5", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"12 34", std::nullopt},
        {"++1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_lock_pid(c.text), c.pid) << "text: '" << c.text << "'";
}

TEST_F(LockFileTest, WritesOwnIdAndWarnsOnlyForAnotherLiveProcess) {
    const pid_t own = 777777;  // not ours: the own-id case must not depend on /proc
    const std::string live = std::to_string(::getpid());
    struct Case {
        std::optional<std::string> content;  // nullopt: no file
        bool warns;
        std::string warned_text;
    };
    // The warning quotes the trimmed text, not the parsed number, so a plus sign before the live
    // id shows up in it. Content that is no id, an ended process and the caller's own id are
    // overwritten without a warning.
    const Case cases[] = {
        {std::nullopt, false, ""},
        {live + "\n", true, live},
        {" +" + live + "\t", true, "+" + live},
        {std::to_string(own), false, ""},
        {std::to_string(ended_pid()), false, ""},
        {"abc", false, ""},
        {"-5", false, ""},
        {"4294967296", false, ""},
        {std::string("\xff\xfe"
                     "12"),
         false, ""},
    };
    for (const auto& c : cases) {
        fs::remove(path_);
        if (c.content) write(*c.content);
        acquire(own);
        SCOPED_TRACE(c.content.value_or("<none>"));
        EXPECT_EQ(read(), "777777");
        EXPECT_EQ(out_.str(), created_line(own));
        EXPECT_EQ(err_.str(), c.warns ? "⚠️ Lock-Datei existiert und Prozess " + c.warned_text +
                                            " lebt noch — möglicherweise zweite Instanz!\n"
                                      : "");
    }
}

// Only the first 64 bytes are ever read: a live id padded past them is foreign content, and a huge
// file at the path is replaced without being read into memory.
TEST_F(LockFileTest, ContentPastSixtyFourBytesIsForeign) {
    const std::string live = std::to_string(::getpid());
    struct Case {
        const char* name;
        std::size_t padded_to;  // the live id followed by blanks up to this size
        bool warns;
    };
    // Blanks after the id are trimmed, so 64 bytes still name a live process; with one byte more
    // the same id is ignored. The ull suffix is needed because 3 << 30 does not fit an int.
    const Case cases[] = {{"64 bytes", 64, true}, {"65 bytes", 65, false}, {"3 GiB", 3ull << 30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        // At most 4096 bytes are really written; the 64-byte case gets 64 minus the id's length in
        // blanks.
        write(live + std::string(std::min<std::size_t>(c.padded_to, 4096) - live.size(), ' '));
        if (c.padded_to > 4096) fs::resize_file(path_, c.padded_to);  // sparse: zeros after the blanks
        acquire(4242);
        EXPECT_EQ(read(), "4242");
        EXPECT_EQ(out_.str(), created_line(4242));
        EXPECT_EQ(err_.str(), c.warns ? "⚠️ Lock-Datei existiert und Prozess " + live +
                                            " lebt noch — möglicherweise zweite Instanz!\n"
                                      : "");
    }
}

TEST_F(LockFileTest, NewFileTakesUmaskPermissions) {
    // The mask is process-wide, so it is put back right after the call, before a failed assertion
    // can leave the test.
    mode_t old = ::umask(027);
    acquire(4242);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // 0666 without the mask bits 027 gives 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Planted entries at the fixed path must neither redirect the write nor block the start.
TEST_F(LockFileTest, LinkFifoAndDirectoryAtThePathAreRefusedWithAWarning) {
    // If the link were followed, the live id in its target would bring up the second-instance
    // warning; the exact error text expected below rules that out.
    const fs::path target = dir_ / "victim";
    std::ofstream(target) << std::to_string(::getpid());  // a live pid behind the link
    fs::create_symlink(target, path_);
    acquire(4242);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(),
              "⚠️ Lock-Datei konnte nicht erstellt werden: Too many levels of symbolic links (os error 40)"
              " — App läuft trotzdem weiter\n");
    EXPECT_TRUE(fs::is_symlink(path_));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::to_string(::getpid()));

    fs::remove(path_);
    // With no reader, a blocking open for writing would hang here; a non-blocking one fails with
    // error 6.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    acquire(4242);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(),
              "⚠️ Lock-Datei konnte nicht erstellt werden: No such device or address (os error 6)"
              " — App läuft trotzdem weiter\n");
    EXPECT_TRUE(fs::is_fifo(path_));

    // A FIFO that has a reader opens for writing; it is still no lock file.
    int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    // A non-blocking open for reading succeeds without a writer; the descriptor must stay open
    // across acquire so that the write side can open.
    ASSERT_GE(reader, 0);
    acquire(4242);
    ::close(reader);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(),
              "⚠️ Lock-Datei konnte nicht erstellt werden: Not a regular file — App läuft trotzdem weiter\n");

    fs::remove(path_);
    // The inner folder makes the directory non-empty, so it cannot be removed the way an empty one
    // could.
    fs::create_directories(path_ / "inner");
    acquire(4242);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(),
              "⚠️ Lock-Datei konnte nicht erstellt werden: Is a directory (os error 21)"
              " — App läuft trotzdem weiter\n");
}

TEST_F(LockFileTest, RemovalReportsSuccessStaysSilentWhenAbsentAndWarnsOtherwise) {
    write("123");
    std::ostringstream out, err;
    remove_lock_file_at(path_, out, err);
    EXPECT_EQ(out.str(), "🔓 Lock-Datei entfernt: " + path_.string() + "\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(fs::exists(path_));

    out.str("");
    remove_lock_file_at(path_, out, err);
    EXPECT_EQ(out.str() + err.str(), "");

    fs::create_directories(path_ / "inner");
    remove_lock_file_at(path_, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "⚠️ Lock-Datei konnte nicht entfernt werden: Is a directory (os error 21)\n");
}

// Both variables are process-wide and are unset at the end, so later tests do not inherit them.
TEST(LockFilePathTest, RedirectedOnlyInAutomationMode) {
    ::setenv("VELMORA_TEST_LOCK_FILE", "/tmp/elsewhere.lock", 1);
    ::unsetenv("VELMORA_AUTOMATION");
    // The redirect variable is set but automation is off, so the fixed path wins.
    EXPECT_EQ(lock_file_path(), fs::path("/tmp/velmora.lock"));
    ::setenv("VELMORA_AUTOMATION", "1", 1);
    EXPECT_EQ(lock_file_path(), fs::path("/tmp/elsewhere.lock"));
    ::unsetenv("VELMORA_AUTOMATION");
    ::unsetenv("VELMORA_TEST_LOCK_FILE");
}

}  // namespace
}  // namespace velmora
