// Event delivery to the pages: batching and the script call that hands a batch over.
#include "shell/event_delivery_impl.hpp"

#include "shell/page_script.hpp"

namespace velmora {

void EventDelivery::deliver(const QueuedEvent& e) {
    batch_ += batched_ == 0 ? "[[\"" : ",[\"";
    batch_ += e.name;
    batch_ += "\",";
    batch_ += e.payload_json;
    batch_ += ']';
    if (++batched_ >= kBatchEvents || batch_.size() >= kBatchBytes) flush();
}

void EventDelivery::flush() {
    if (batched_ == 0) return;
    batch_ += ']';
    windows_.for_each_ready([this](ViewRecord& rec) {
        // The batch travels as an argument, never as script source.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch_.c_str()));
        const std::string_view body = event_delivery_body();
        webkit_web_view_call_async_javascript_function(rec.view, body.data(), static_cast<gssize>(body.size()),
                                                       g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
    });
    batch_.clear();
    batched_ = 0;
}

}  // namespace velmora
