// Test helpers: run a knowledge command adapter the way the dispatcher does; the shared temp
// directory and environment override under their short names.
#pragma once

#include "core/dispatcher.hpp"
#include "support/scoped_env.hpp"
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

using velmora::testing::EnvOverride;
using velmora::testing::TempDir;

}  // namespace velmora::kbtest
