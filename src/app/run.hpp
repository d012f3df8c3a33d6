// run(): assembles the application (services, dispatcher, setup hook) and runs the GUI event loop.
#pragma once

#include "shell/app_paths.hpp"
#include "shell/web_engine_env.hpp"

#include <ostream>
#include <string>

namespace velmora {

// Runs the program; returns the event loop's exit code (1 when the application could not be
// built). main() ends the process with it at once, without unwinding what is still running.
int run();

// The knowledge base's connection settings, kept as separate fields (never a URL, so no value can
// change the meaning of another). Registered at start; creating it connects nothing.
struct KnowledgePool {
    std::string user;
    std::string password;
    std::string host;
    unsigned port = 3306;
    std::string database;
};

// CLAUDE_MYSQL_USER / _PASS / _HOST / _DB; unset or not valid UTF-8 takes the fallback ("claude"
// for user and database, empty for password and host: there is no built-in host or password);
// an empty value stays empty.
KnowledgePool knowledge_pool_from_env(const EnvLookup& env);

// "🗄️ MySQL Pool erstellt ({host}:{port})" — the password is never part of it.
void print_knowledge_pool_line(const KnowledgePool& pool, std::ostream& out);

}  // namespace velmora
