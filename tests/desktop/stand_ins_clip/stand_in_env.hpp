// Test-side helpers of the clipboard and D-Bus tests: environment changes undone at scope end, a
// private directory of stand-in programs put first on PATH, real daemons (Xvfb, dbus-daemon) held
// by a pidfd and ended when the test ends, and polling with a bound.
#pragma once

#include "core/process_runner.hpp"
#include "core/unique_fd.hpp"
#include "support/owned_daemon.hpp"
#include "support/scoped_env.hpp"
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::clip_testing {

namespace fs = std::filesystem;

inline const fs::path kStandInProgram = VELMORA_CLIP_STAND_IN;

inline std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> file_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(file_text(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls `done` until it holds or the bound passes.
template <class Fn>
bool eventually(Fn done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True while /proc shows the process, a zombie included (a reaped process is gone from /proc).
inline bool process_exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

// The stand-in program under the given names in bin/, first on PATH (the rest of PATH after it
// unless `only_stand_ins`), and CLIP_STAND_IN_DIR pointing at data/, where the stand-ins read their
// behaviour and leave their records. Set it up before any thread that starts programs runs.
class StandInPath {
public:
    explicit StandInPath(const std::vector<std::string>& programs, bool only_stand_ins = false) {
        fs::create_directories(bin());
        fs::create_directories(data());
        for (const auto& name : programs) fs::create_symlink(kStandInProgram, bin() / name);
        const char* old_path = std::getenv("PATH");
        std::string path = bin().string();
        if (!only_stand_ins && old_path) path += std::string(":") + old_path;
        env_.set("PATH", path);
        env_.set("CLIP_STAND_IN_DIR", data().string());
    }
    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path data() const { return dir_.path() / "data"; }

    // The records "name<TAB>pid<TAB>args..." of the desktop-program stand-ins, split at tabs.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& line : file_lines(data() / "calls")) {
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (;;) {
                auto tab = line.find('\t', start);
                fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            out.push_back(std::move(fields));
        }
        return out;
    }
    std::size_t xclip_runs() const { return file_lines(data() / "runs").size(); }

private:
    TempDir dir_;
    ScopedEnv env_;
};

using velmora::testing::OwnedDaemon;

}  // namespace velmora::clip_testing
