// Reply: what a command answers, exactly once: compact JSON text on success, or an error text.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <string>
#include <type_traits>
#include <utility>

namespace velmora {

class Reply {
public:
    static Reply null() { return Reply(true, "null"); }
    static Reply value(const Json& v) { return Reply(true, dump_json(v)); }
    static Reply value(const OrderedJson& v) { return Reply(true, dump_json(v)); }
    static Reply raw_json(std::string text) { return Reply(true, std::move(text)); }
    static Reply error(std::string text) { return Reply(false, std::move(text)); }
    // Returned by a handler that took its call's reply with Call::defer(): the dispatcher answers
    // nothing now; the taken function answers later.
    static Reply deferred() {
        Reply r(true, {});
        r.deferred_ = true;
        return r;
    }

    bool ok() const { return ok_; }
    bool is_deferred() const { return deferred_; }
    // JSON text on success, the error text on failure.
    const std::string& text() const { return text_; }

private:
    Reply(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
    bool ok_;
    bool deferred_ = false;
    std::string text_;
};

// Turns a typed handler result into a reply: values go through their to_json (ordered or not).
template <class T>
Reply to_reply(Result<T>&& r) {
    if (!r.ok()) return Reply::error(std::move(r).take_error().text);
    if constexpr (std::is_same_v<T, Unit>) {
        return Reply::null();
    } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OrderedJson>) {
        return Reply::value(r.value());
    } else if constexpr (std::is_constructible_v<OrderedJson, const T&>) {
        return Reply::value(OrderedJson(r.value()));
    } else {
        return Reply::value(Json(r.value()));
    }
}
template <class T>
Reply to_reply(Result<T>& r) {
    return to_reply(std::move(r));
}

}  // namespace velmora
