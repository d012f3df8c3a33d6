// run(): assembles the application (services, dispatcher, setup hook) and runs the GUI event loop.
#pragma once

#include "knowledge/mysql_client.hpp"
#include "shell/app_paths.hpp"
#include "shell/web_engine_env.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace velmora {

// Runs the program; returns the event loop's exit code (1 when the application could not be
// built). main() ends the process with it at once, without unwinding what is still running.
int run(std::optional<std::string> restart_failure = std::nullopt);

// The knowledge base's connection settings, registered at start; creating it connects nothing.
struct KnowledgePool {
    knowledge::mysql::Settings settings;
};

// The settings from the knowledge module's environment reader (knowledge_settings_from_env).
KnowledgePool knowledge_pool_from_env(const EnvLookup& env);

// "🗄️ MySQL Pool erstellt ({host}:{port})" — the password is never part of it.
void print_knowledge_pool_line(const KnowledgePool& pool, std::ostream& out);

}  // namespace velmora
