// The IDE connector's operations; see ide_client.hpp.
#include "desktop/ide_client.hpp"

#include "core/timer_wait.hpp"
#include "desktop/ide_connection.hpp"
#include "desktop/ide_request_queue.hpp"

#include <mutex>
#include <utility>

namespace velmora::ide {

namespace {

// One waiting call: answered once, by its reply slot or by its timer, whichever comes first. It
// holds its clone of the sending end until then, so the connection stays open while it waits.
class CallWaiter {
public:
    CallWaiter(CallDone done, std::shared_ptr<IdeRequestChannel> sender)
        : done_(std::move(done)), sender_(std::move(sender)) {}

    void finish(Result<Json> answer) {
        CallDone done;
        std::shared_ptr<IdeRequestChannel> sender;
        {
            std::lock_guard lock(mutex_);
            done = std::exchange(done_, nullptr);
            sender = std::move(sender_);
        }
        if (done) done(std::move(answer));
        // `sender` goes here, after the answer: possibly the last sending end of its queue.
    }

private:
    std::mutex mutex_;
    CallDone done_;
    std::shared_ptr<IdeRequestChannel> sender_;
};

}  // namespace

void connect(const std::shared_ptr<IdeConnector>& connector, std::optional<std::uint16_t> port, StatusDone done,
             std::chrono::milliseconds connect_deadline) {
    const std::uint16_t target = port.value_or(kDefaultIdePort);
    auto loop = connector->event_loop();
    NewConnection fresh;
    std::shared_ptr<IdeRequestChannel> previous;
    {
        auto guard = connector->lock();
        if (!guard) {
            done(Err{guard.error()});
            return;
        }
        // The answer is this attempt's own outcome, whatever older or newer attempts record meanwhile.
        auto outcome = [target, done = std::move(done)](bool connected, std::optional<std::string> error) {
            IdeConnectorData attempt;
            attempt.connected = connected;
            attempt.port = target;
            attempt.last_error = std::move(error);
            done(attempt.status_json());
        };
        // A new attempt: what an older one came to no longer stands.
        IdeConnectorData& data = **guard;
        data.port = target;
        data.connected = false;
        data.last_error.reset();
        fresh = create_connection(loop, connector, target, ++data.attempt, std::move(outcome), connect_deadline);
        previous = std::exchange(data.sender, fresh.sender);
    }
    previous.reset();  // outside the lock: may close the older queue
    start_connection(loop, std::move(fresh.connection));
}

Status disconnect(IdeConnector& connector) {
    std::shared_ptr<IdeRequestChannel> dropped;
    auto guard = connector.lock();
    if (!guard) return Err{guard.error()};
    dropped = std::move((*guard)->sender);
    (*guard)->sender.reset();
    (*guard)->connected = false;
    ++(*guard)->attempt;  // a handshake still running records nothing any more
    return ok_status();
}

Result<OrderedJson> status(IdeConnector& connector) {
    auto guard = connector.lock();
    if (!guard) return Err{guard.error()};
    return (*guard)->status_json();
}

void call(AppContext& app, IdeConnector& connector, std::string command, Json args, CallDone done,
          std::chrono::milliseconds timeout) {
    std::shared_ptr<IdeRequestChannel> sender;
    {
        auto guard = connector.lock();
        if (!guard) {
            done(Err{guard.error()});
            return;
        }
        sender = (*guard)->sender;
    }
    if (!sender) {
        done(Err{kNotConnectedText});
        return;
    }

    auto waiter = std::make_shared<CallWaiter>(std::move(done), sender);
    IdeRequest request{std::move(command), std::move(args), IdeReplySlot([waiter](std::optional<Result<Json>> answer) {
                           waiter->finish(answer ? std::move(*answer) : Result<Json>(Err{kAnswerLostText}));
                       })};
    if (!sender->send(request)) {
        request.reply.complete(Err{kChannelClosedText});
        return;
    }
    sender.reset();  // the waiter's clone keeps the queue open
    continue_after(app, timeout, [waiter] { waiter->finish(Err{kCallTimeoutText}); });
}

}  // namespace velmora::ide
