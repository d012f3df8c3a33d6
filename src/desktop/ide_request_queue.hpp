// The requests of one IDE connection: the one-shot reply slot of each call, the unbounded queue
// the calls write into and the connection reads from, and the sending end the connector holds.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

// Where a call's answer goes: completed at most once with the extension's value or an error text.
// Dropped unanswered, it tells the waiting call that the answer is lost (it receives nullopt).
class IdeReplySlot {
public:
    using Receiver = std::function<void(std::optional<Result<Json>>)>;

    explicit IdeReplySlot(Receiver receiver) : receiver_(std::move(receiver)) {}
    IdeReplySlot(IdeReplySlot&& other) noexcept : receiver_(std::exchange(other.receiver_, nullptr)) {}
    IdeReplySlot& operator=(IdeReplySlot&& other) noexcept;
    IdeReplySlot(const IdeReplySlot&) = delete;
    IdeReplySlot& operator=(const IdeReplySlot&) = delete;
    ~IdeReplySlot();

    void complete(Result<Json> answer);

private:
    Receiver receiver_;
};

// One queued call.
struct IdeRequest {
    std::string command;  // passed on unchanged
    Json args;            // passed on unchanged
    IdeReplySlot reply;
};

// Many senders, one receiver (the connection). It closes for the receiver once every sending end
// is gone; the receiver closes it for the senders when its connection has ended.
class IdeRequestQueue {
public:
    // `wake` is called, outside the queue's lock, after a request was added and after the last
    // sending end went away; it must not block.
    explicit IdeRequestQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // Adds the request, taking it only when accepted. False (the request untouched) when the
    // receiver has closed the queue.
    bool push(IdeRequest& request);

    // Receiver side: the oldest request, if any.
    std::optional<IdeRequest> pop();
    // Receiver side: no sending end is left, so nothing more can arrive.
    bool senders_gone() const;
    // Receiver side: refuses every later push and drops what is queued (their slots unanswered).
    void close_receiver();

    // Sending-end side: the last sending end went away.
    void drop_senders();

private:
    mutable std::mutex mutex_;
    std::deque<IdeRequest> items_;
    bool receiver_closed_ = false;
    bool senders_gone_ = false;
    std::function<void()> wake_;
};

// The sending end of one connection's queue. Shared: the connector's `sender` and every waiting
// call's clone are the same object, and the queue closes for its receiver when the last goes.
struct IdeRequestChannel {
    explicit IdeRequestChannel(std::shared_ptr<IdeRequestQueue> q) : queue(std::move(q)) {}
    ~IdeRequestChannel() { queue->drop_senders(); }
    IdeRequestChannel(const IdeRequestChannel&) = delete;
    IdeRequestChannel& operator=(const IdeRequestChannel&) = delete;

    bool send(IdeRequest& request) { return queue->push(request); }

    std::shared_ptr<IdeRequestQueue> queue;
};

}  // namespace velmora
