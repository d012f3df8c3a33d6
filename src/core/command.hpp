// One command call as a handler sees it, and one entry of a command table.
#pragma once

#include "core/app_context.hpp"
#include "core/args.hpp"
#include "core/reply.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

struct Call {
    std::string_view command;
    Args args;
    std::string window;  // label of the calling window ("main", "chat-detached", "presentation")
    AppContext& app;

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

struct CommandEntry {
    std::string_view name;
    bool synchronous;
    Handler handler;
};

// Answer of every command whose subsystem is not built yet.
Reply not_yet_available(Call& call);

}  // namespace velmora
