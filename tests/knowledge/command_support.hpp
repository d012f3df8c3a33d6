// Test helpers: run a knowledge command adapter the way the dispatcher does, and a temp directory.
#pragma once

#include "core/dispatcher.hpp"
#include "support/temp_dir.hpp"
#include "knowledge/knowledge_commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::kbtest {

inline Reply run_command(AppContext& app, const char* name, Handler handler, const std::string& args = "{}") {
    CommandEntry entry{name, RunMode::worker_pool, handler};
    return Dispatcher::run(entry, args, "main", app);
}

// Sets (or, with nullptr, unsets) an environment variable for one scope and restores it after.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvOverride() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

using velmora::testing::TempDir;

}  // namespace velmora::kbtest
