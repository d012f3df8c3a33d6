// HttpLoop: the one thread that carries every request of the self-updater. It runs its own GLib main
// context, so a request waiting on the network holds no worker of the command pool, and it admits a
// bounded number of requests at a time: background checks and the downloads a user started each
// have slots of their own, so hung checks never hold a download back.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

typedef struct _GMainContext GMainContext;

namespace velmora {

// Whose request it is: a check the program makes by itself, or a download the user started.
enum class RequestKind { check, user_download };

class HttpLoop {
public:
    static constexpr std::size_t kDefaultMaxRequests = 8;

    // At most `max_requests` of each kind at a time.
    explicit HttpLoop(std::size_t max_requests = kDefaultMaxRequests);
    // Cancels what still runs, lets it finish (bounded) and stops the thread.
    ~HttpLoop();
    HttpLoop(const HttpLoop&) = delete;
    HttpLoop& operator=(const HttpLoop&) = delete;

    // Runs `work` on the loop thread, always later (never inside the caller). Callable from any thread.
    void post(std::function<void()> work);

    // The loop's context (the thread-default context of the loop thread).
    GMainContext* context() const;

    // Any thread: a request takes a slot before it is handed to the loop and gives it back when it
    // ends. False when all slots are taken or the loop is stopping. Deciding this before the hand-over
    // lets a refusal answer at once, even while the loop thread is busy (setting up a TLS connection
    // parses the system trust store there, tens of milliseconds each).
    // Each kind has its own slots.
    bool try_take_slot(RequestKind kind = RequestKind::check);
    void give_slot(RequestKind kind = RequestKind::check);
    // Any thread: the loop is being stopped; a request that took its slot but has not started yet
    // ends as cancelled.
    bool stopping() const;

    // Loop thread only: called for every running request when the loop stops.
    void on_stop(const void* owner, std::function<void()> cancel);
    void forget(const void* owner);

    // "Zu viele gleichzeitige Update-Anfragen (höchstens {n}) — bitte später erneut versuchen."
    std::string busy_text() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
