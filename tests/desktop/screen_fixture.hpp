// Shared parts of the screenshot and Xvfb tests: commands run as the dispatcher runs them, a private
// temporary directory as TMPDIR, environment changes undone at the end, a PATH of stand-in programs,
// and every process a test starts ended in TearDown, also when the test failed.
#pragma once

#include "core/base64.hpp"
#include "core/unique_fd.hpp"
#include "desktop/playwright_commands.hpp"
#include "desktop/screenshot_commands.hpp"
#include "desktop/xvfb_commands.hpp"
#include "desktop/xvfb_state.hpp"
#include "support/command_calls.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

namespace fs = std::filesystem;

inline const fs::path kScreenStandIns = VELMORA_SCREEN_STAND_INS;
inline const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::string base64_decode(const std::string& text) {
    auto bytes = base64_decode_strict(text);
    return bytes ? *bytes : "<invalid base64>";
}

inline UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// True when the process behind the pidfd ended within the bound.
inline bool ended_within(const UniqueFd& pidfd, std::chrono::milliseconds bound) {
    pollfd p{pidfd.get(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(bound.count())) > 0;
}

// Polls `done` until it holds or the bound passes.
template <class Fn>
bool eventually(Fn done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A live process that no stop reached: not a zombie, and neither SIGTERM nor SIGKILL pending. A
// process sent a fatal signal shows it pending (or is already gone) as soon as the sender's call
// returns. (Other signals, such as SIGCHLD of a stand-in's own children, do not count.)
inline bool alive_and_unsignalled(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return false;
    const unsigned long long stops = (1ull << (SIGTERM - 1)) | (1ull << (SIGKILL - 1));
    std::string line;
    bool ok = true;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0 && line.find_first_of("ZX", 6) != std::string::npos) ok = false;
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if (std::stoull(line.substr(7), nullptr, 16) & stops) ok = false;
        }
    }
    return ok;
}

class ScreenTest : public ::testing::Test, public CommandCalls {
protected:
    void SetUp() override {
        root = scratch.path();
        tmp = root / "tmp";
        fs::create_directory(tmp);
        set_env("TMPDIR", tmp.string());
        app.services.put(std::make_shared<XvfbState>());
    }

    void TearDown() override {
        for (auto& [pid, pidfd] : started) {
            if (!pidfd) continue;
            ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
            EXPECT_TRUE(ended_within(pidfd, std::chrono::seconds(5))) << "pid " << pid << " still runs";
        }
        for (auto it = saved_env.rbegin(); it != saved_env.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

    void set_env(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_env.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // A fresh PATH holding `which` and the given stand-ins (program name -> script in
    // stand_ins_screen); SCREEN_STAND_IN_DIR, new with each call, is where they log and read their
    // modes.
    void use_stand_in_path(const std::vector<std::pair<std::string, std::string>>& programs) {
        stand_in_dir = root / ("stand-ins-" + std::to_string(++stand_in_sets));
        bin = stand_in_dir / "bin";
        fs::create_directories(bin);
        fs::create_symlink("/usr/bin/which", bin / "which");
        for (const auto& [name, script] : programs) fs::create_symlink(kScreenStandIns / script, bin / name);
        set_env("PATH", bin.string());
        set_env("SCREEN_STAND_IN_DIR", stand_in_dir.string());
    }

    // A file `which` finds but that cannot be started: its interpreter does not exist.
    void add_unstartable(const std::string& name) {
        write_text(bin / name, "#!/nonexistent/interpreter\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    }

    void set_mode(const std::string& program, const std::string& mode) {
        write_text(stand_in_dir / (program + ".mode"), mode);
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(stand_in_dir / "calls.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Holds a pidfd of a process the test started, so TearDown ends it.
    void track(pid_t pid) {
        UniqueFd fd = open_pidfd(pid);
        EXPECT_TRUE(fd) << "no pidfd for " << pid;
        started.emplace_back(pid, std::move(fd));
    }

    bool tmp_is_empty() const { return fs::is_empty(tmp); }

    velmora::testing::TempDir scratch{"/tmp"};
    fs::path root, tmp, stand_in_dir, bin;
    int stand_in_sets = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
    std::vector<std::pair<pid_t, UniqueFd>> started;
};

}  // namespace velmora::testing
