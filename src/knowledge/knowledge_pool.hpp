// The knowledge base's own threads: the pool its commands do their server work on, and the pool of
// connection attempts that a caller waits for with a deadline of its own. A knowledge server that
// accepts and never answers holds only these threads, never the workers every other command needs.
#pragma once

#include <cstddef>
#include <functional>

namespace velmora {
class WorkerPool;
}

namespace velmora::knowledge {

inline constexpr std::size_t kCommandWorkers = 32;
inline constexpr std::size_t kConnectAttemptWorkers = 16;

// Runs one piece of a knowledge command's server work (connect, statements, close) on the command
// pool. Tasks beyond kCommandWorkers wait their turn there.
void post_knowledge_task(std::function<void()> task);

// The pool that runs connection attempts with a deadline (mysql::connect_within).
WorkerPool& connect_attempt_pool();

}  // namespace velmora::knowledge
