// Whole-file reads of regular files only: any bytes (a process's argument list with its NUL
// separators) for the byte reader, valid UTF-8 only for the text reader, and never a wait on a FIFO
// or a read of something else that sits at the path.
#include "core/regular_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class RegularFileRead : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    velmora::testing::TempDir scratch;
    fs::path dir = scratch.path();
};

TEST_F(RegularFileRead, BytesWhateverTheyAreTextOnlyWhenUtf8) {
    const std::string binary(
        "pid\0\xff\xfe"
        "42\n",
        9);
    const fs::path bin = write("binary", binary);
    const fs::path text = write("text", "1234 ü\n");
    const fs::path empty = write("empty", "");
    EXPECT_EQ(read_regular_file(bin, FollowLinks::yes), binary);
    EXPECT_EQ(read_regular_utf8_file(bin, FollowLinks::yes), std::nullopt);
    EXPECT_EQ(read_regular_file(text, FollowLinks::yes), "1234 ü\n");
    EXPECT_EQ(read_regular_utf8_file(text, FollowLinks::yes), "1234 ü\n");
    EXPECT_EQ(read_regular_file(empty, FollowLinks::yes), "");

    // /proc files report no size and are read whole: our own argument list, NUL-separated.
    auto cmdline = read_regular_file("/proc/self/cmdline", FollowLinks::yes);
    ASSERT_TRUE(cmdline);
    ASSERT_FALSE(cmdline->empty());
    EXPECT_EQ(cmdline->back(), '\0');
    EXPECT_NE(cmdline->find("test_core"), std::string::npos);
}

TEST_F(RegularFileRead, OnlyARegularFileIsRead) {
    const fs::path target = write("target", "inhalt");
    const fs::path link = dir / "link";
    fs::create_symlink(target, link);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(read_regular_file(link, FollowLinks::yes), "inhalt");
    EXPECT_EQ(read_regular_file(link, FollowLinks::no), std::nullopt);
    // A FIFO without a writer would block a plain open: refused at once instead.
    EXPECT_EQ(read_regular_file(fifo, FollowLinks::yes), std::nullopt);
    EXPECT_EQ(read_regular_file(dir, FollowLinks::yes), std::nullopt);
    EXPECT_EQ(read_regular_file(dir / "missing", FollowLinks::yes), std::nullopt);
}

}  // namespace
}  // namespace velmora
