// Event delivery to the pages: each page's outbox and the script call that hands a batch over.
#include "shell/event_delivery_impl.hpp"

#include "core/glib_handles.hpp"
#include "shell/page_script.hpp"

#include <memory>

namespace velmora {

struct EventDelivery::CallTag {
    EventDelivery* delivery;
    std::string label;
    WebKitWebView* view;
};

void EventDelivery::deliver(const QueuedEvent& e) {
    std::string encoded;
    encoded.reserve(e.name.size() + e.payload_json.size() + 5);
    encoded += "[\"";
    encoded += e.name;
    encoded += "\",";
    encoded += e.payload_json;
    encoded += ']';
    burst_.push_back(std::move(encoded));
}

void EventDelivery::flush() {
    if (burst_.empty()) return;
    windows_.for_each_ready([this](ViewRecord& rec) {
        PageOutbox& page = pages_[rec.label];
        if (page.view != rec.view) page = PageOutbox{rec.view, {}};
        for (const auto& encoded : burst_) page.box.add(encoded);
        send_next(rec.label, page);
    });
    burst_.clear();
}

void EventDelivery::send_next(const std::string& label, PageOutbox& page) {
    auto batch = page.box.next();
    if (!batch) return;
    // The batch travels as an argument, never as script source.
    const GVariantPtr arguments = event_delivery_arguments(*batch);
    const std::string_view body = event_delivery_body();
    webkit_web_view_call_async_javascript_function(page.view, body.data(), static_cast<gssize>(body.size()),
                                                   arguments.get(), nullptr, nullptr, nullptr,
                                                   &EventDelivery::on_call_ended, new CallTag{this, label, page.view});
}

// The web view is kept alive by the call until this runs, also when its window closed meanwhile.
void EventDelivery::on_call_ended(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallTag> tag(static_cast<CallTag*>(data));
    GError* error = nullptr;
    // Neither the value nor an error is used: when the page went away or a listener failed, the
    // next call goes anyway.
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
    GErrorPtr failure(error);
    tag->delivery->call_ended(tag->label, tag->view);
}

void EventDelivery::call_ended(const std::string& label, WebKitWebView* view) {
    auto it = pages_.find(label);
    if (it == pages_.end() || it->second.view != view) return;
    it->second.box.completed();
    ViewRecord* rec = windows_.find(label);
    if (!rec || rec->view != view) {
        pages_.erase(it);
        return;
    }
    // A page that is loading anew gets none of the old page's events, as a page that is not ready
    // gets none at all.
    if (!rec->ready) {
        it->second.box.clear();
        return;
    }
    send_next(label, it->second);
}

}  // namespace velmora
