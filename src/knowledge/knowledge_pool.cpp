// The knowledge command pool and the connection-attempt pool, created on first use.
#include "knowledge/knowledge_pool.hpp"

#include "core/worker_pool.hpp"

namespace velmora::knowledge {

namespace {

// Never destroyed: calls against a stuck server and abandoned attempts may still be finishing at
// exit, and they end by their own connection time-outs.
WorkerPool& command_pool() {
    static WorkerPool* pool = new WorkerPool(2, kCommandWorkers);
    return *pool;
}

}  // namespace

void post_knowledge_task(std::function<void()> task) { command_pool().post(std::move(task)); }

WorkerPool& connect_attempt_pool() {
    static WorkerPool* pool = new WorkerPool(1, kConnectAttemptWorkers);
    return *pool;
}

}  // namespace velmora::knowledge
