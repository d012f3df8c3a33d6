// IDE request queue and reply slots; see ide_request_queue.hpp.
#include "desktop/ide_request_queue.hpp"

#include <utility>

namespace velmora {

// Requests move from the senders through a locked deque to the receiver, each carrying a slot that
// hands its callback one outcome. Every path that fires or gives up a callback empties the slot
// first, so a later completion or destruction finds nothing to call.
IdeReplySlot& IdeReplySlot::operator=(IdeReplySlot&& other) noexcept {
    if (this != &other) {
        IdeReplySlot dropped(std::move(*this));  // an unanswered receiver here learns it is lost
        receiver_ = std::exchange(other.receiver_, nullptr);
    }
    return *this;
}

IdeReplySlot::~IdeReplySlot() {
    if (auto receiver = std::exchange(receiver_, nullptr)) receiver(std::nullopt);
}

void IdeReplySlot::complete(Result<Json> answer) {
    if (auto receiver = std::exchange(receiver_, nullptr)) receiver(std::move(answer));
}

bool IdeRequestQueue::push(IdeRequest& request) {
    {
        std::lock_guard lock(mutex_);
        // Tested under the lock that close_receiver() also takes, so no request can slip in after
        // the queue was emptied.
        if (receiver_closed_) return false;
        items_.push_back(std::move(request));
    }
    wake_();
    return true;
}

std::optional<IdeRequest> IdeRequestQueue::pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    IdeRequest next = std::move(items_.front());
    items_.pop_front();
    return next;
}

bool IdeRequestQueue::senders_gone() const {
    std::lock_guard lock(mutex_);
    return senders_gone_;
}

void IdeRequestQueue::close_receiver() {
    std::deque<IdeRequest> dropped;  // their slots answer "lost" after the lock is released
    // Declared after the deque and so destroyed before it: a reply callback that calls back into
    // this queue would otherwise deadlock.
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    dropped.swap(items_);
}

void IdeRequestQueue::drop_senders() {
    {
        std::lock_guard lock(mutex_);
        senders_gone_ = true;
    }
    wake_();
}

}  // namespace velmora
