// Dispatcher: matches a command name exactly against the table and runs its handler, synchronously
// on the calling (main) thread or as one task on the worker pool. Every call is answered exactly once.
#pragma once

#include "core/command.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class WorkerPool;

// Exact byte lookup, branching on length first; no allocation on the lookup path.
class CommandIndex {
public:
    explicit CommandIndex(std::span<const CommandEntry> table);
    const CommandEntry* find(std::string_view name) const;
    std::size_t size() const { return sorted_.size(); }

private:
    std::vector<const CommandEntry*> sorted_;  // by (length, bytes)
};

class Dispatcher {
public:
    Dispatcher(std::span<const CommandEntry> table, WorkerPool& pool, AppContext& app);

    // False when `name` is not a command (the shell answers "not found"); otherwise the call belongs
    // to its handler and `reply` is called exactly once: before returning for a synchronous command,
    // later from a worker thread for an asynchronous one (also when the task is dropped).
    bool invoke(std::string_view name, std::string args_json, std::string window, ReplyFn reply);

    const CommandIndex& index() const { return index_; }

    // Parses the arguments and runs one handler, turning every exception into an error reply. A
    // handler that defers its reply is waited for here (the caller's thread blocks until it answers).
    static Reply run(const CommandEntry& entry, const std::string& args_json, std::string window, AppContext& app);
    // Same, answering through `reply`: at once, or later from whatever thread a deferring handler
    // answers on. `reply` is called exactly once.
    static void run(const CommandEntry& entry, const std::string& args_json, std::string window, AppContext& app,
                    ReplyFn reply);

private:
    CommandIndex index_;
    WorkerPool& pool_;
    AppContext& app_;
};

}  // namespace velmora
