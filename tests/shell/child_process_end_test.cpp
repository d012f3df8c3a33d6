// Ending this process's own helper children before an exec: the matching ones end and are reaped
// (no zombie left for the next image), the others are left alone.
#include "shell/child_process_end.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora {
namespace {

// A child running `argv`; ended and reaped by the destructor if still there.
class Child {
public:
    explicit Child(std::vector<const char*> argv) {
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execvp(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

bool is_child(pid_t pid) {
    auto children = child_processes();
    return std::find(children.begin(), children.end(), pid) != children.end();
}

// The child's exec has happened once its command name is the program's.
bool wait_until_named(pid_t pid, const std::string& name) {
    for (int i = 0; i < 400; ++i) {
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
        char buf[32] = {};
        if (f) {
            std::fgets(buf, sizeof buf, f);
            std::fclose(f);
        }
        if (std::string(buf) == name + "\n") return true;
        ::usleep(5000);
    }
    return false;
}

TEST(ChildProcessEnd, EndsAndReapsTheMatchingChildrenOnly) {
    Child first({"sleep", "60"});
    Child second({"sleep", "61"});
    Child other({"tail", "-f", "/dev/null"});
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    ASSERT_GT(other.pid(), 0);
    ASSERT_TRUE(wait_until_named(first.pid(), "sleep"));
    ASSERT_TRUE(wait_until_named(second.pid(), "sleep"));
    ASSERT_TRUE(wait_until_named(other.pid(), "tail"));
    EXPECT_TRUE(is_child(first.pid()));

    auto ended = end_child_processes([](std::string_view name) { return name == "sleep"; }, std::chrono::seconds(5));
    std::sort(ended.begin(), ended.end());
    std::vector<pid_t> expected{first.pid(), second.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected);
    // Reaped: neither a child any more nor a zombie waiting for this process.
    for (pid_t pid : expected) {
        EXPECT_FALSE(is_child(pid)) << pid;
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << pid;
    }
    EXPECT_TRUE(is_child(other.pid()));
    EXPECT_EQ(::waitpid(other.pid(), nullptr, WNOHANG), 0);
}

}  // namespace
}  // namespace velmora
