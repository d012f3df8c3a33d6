// The failure of a restart into a new build, handed to the old build that starts again in the
// same process: an environment variable bound to this very process (its pid and start time survive
// the exec, a process started anew has others), taken out at the start so no child program
// inherits it, and kept until the page asks for it once.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// Names the variable for the exec that follows: this process and the errno of the failed exec.
void hand_over_restart_failure(int exec_error);

// Removes the variable from the environment (call it first thing, before any thread or child
// starts) and answers the German text of the failure when this very process set it before its
// exec: "Neustart fehlgeschlagen: {target}: {cause} — das Update ist installiert …". A value from
// anywhere else (another process, a malformed one) is dropped silently.
std::optional<std::string> take_handed_over_restart_failure();

// The handed-over failure of this run, given to the first page that asks.
class RestartFailureNotice {
public:
    explicit RestartFailureNotice(std::optional<std::string> text) : text_(std::move(text)) {}

    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        auto out = std::move(text_);
        text_.reset();
        return out;
    }

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace velmora
