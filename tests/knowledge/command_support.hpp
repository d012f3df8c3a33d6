// Test helpers: run a knowledge command adapter the way the dispatcher does, and a temp directory.
#pragma once

#include "core/dispatcher.hpp"
#include "knowledge/knowledge_commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmora::kbtest {

inline Reply run_command(AppContext& app, const char* name, Handler handler, const std::string& args = "{}") {
    CommandEntry entry{name, false, handler};
    return Dispatcher::run(entry, args, "main", app);
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-kb-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace velmora::kbtest
