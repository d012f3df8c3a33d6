// Shared pieces of the install and bundle tests: a scratch directory removed at the end, an event
// sink that records, an environment given as a map, and a run of a real child that must succeed.
#pragma once

#include "core/events.hpp"
#include "core/process_runner.hpp"
#include "support/env_of.hpp"
#include "support/temp_dir.hpp"
#include "update/update_install.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace install_test {

namespace fs = std::filesystem;

using velmora::testing::TempDir;

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordingEvents final : public velmora::EventSink {
public:
    bool emit_raw(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), std::move(payload));
        return true;
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

using velmora::testing::env_of;

// Runs a real child in `dir`; the test fails when it cannot start or ends unsuccessfully.
inline void run_ok(const std::vector<std::string>& argv, const fs::path& dir = {}) {
    velmora::ProcessOptions options;
    options.dir = dir;
    auto out = velmora::run_process(argv, options);
    ASSERT_TRUE(out.ok()) << argv[0] << ": " << out.error();
    ASSERT_TRUE(out->status.success()) << argv[0] << " " << out->status.describe() << ": " << out->stderr_bytes;
}

}  // namespace install_test
