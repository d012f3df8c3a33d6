// One command call as a handler sees it, and one entry of a command table.
#pragma once

#include "core/app_context.hpp"
#include "core/args.hpp"
#include "core/reply.hpp"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// Answers one command call; callable from any thread, only the first answer counts.
using ReplyFn = std::function<void(Reply)>;

struct Call {
    std::string_view command;
    Args args;
    std::string window;  // label of the calling window ("main", "chat-detached", "presentation")
    AppContext& app;
    // Set by the dispatcher. A handler that has to wait for a timer or another thread takes the
    // reply with defer(), returns Reply::deferred() and answers through the taken function when
    // done; the worker is free meanwhile. A taken reply dropped unanswered answers an error.
    std::function<ReplyFn()> take_reply = {};

    ReplyFn defer() const {
        if (!take_reply) throw std::logic_error("Befehl `" + std::string(command) + "` kann nicht später antworten");
        return take_reply();
    }

    // A managed service the handler takes as a parameter. `param` is the parameter's name, used
    // only in the error text when no such service is registered (e.g. "dbState", "state").
    template <class T>
    std::shared_ptr<T> service(std::string_view param) const {
        auto s = app.services.find<T>();
        if (!s)
            throw ArgError("Dienst `" + std::string(param) + "` für Befehl `" + std::string(command) +
                           "` ist nicht registriert");
        return s;
    }
};

// A handler: extracts its typed arguments from the call, runs the plain function of its subsystem
// and answers a value or an error text. Throwing ArgError answers the argument error; any other
// exception is answered as an internal error and never ends the program.
using Handler = Reply (*)(Call&);

// Where a command's handler runs: on the main thread before the call returns, or as one task on
// the worker pool.
enum class RunMode { main_thread, worker_pool };

struct CommandEntry {
    std::string_view name;
    RunMode mode;
    Handler handler;
};

}  // namespace velmora
