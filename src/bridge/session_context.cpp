// Sending the session-start context: context builds the text, this side reaches the daemon and
// sends it, and reports it loaded only when the line was written.
#include "bridge/session_context.hpp"

#include "bridge/reach_bridge.hpp"
#include "bridge/request_lines.hpp"

#include <iostream>

namespace velmora::bridge {

namespace {

using context::StickyContextStatus;

// Sends the text as "set-context"; a context the daemon never got is not loaded: say so instead of
// reporting success.
StickyContextStatus send_sticky_context(AppContext& app, const std::string& text, StickyContextStatus status) {
    if (auto sent = send_bridge_request(app, "set-context", text); !sent) {
        std::cout << "⚠️ Sticky Context nicht gesendet: " << sent.error() << std::endl;
        return status;
    }
    status.loaded = true;
    status.estimated_tokens = text.size() / 4;
    std::cout << "✅ Sticky Context geladen: " << status.entries << " Einträge, ~" << status.estimated_tokens
              << " Token (inkl. proaktive Hints)" << std::endl;
    return status;
}

}  // namespace

void init_sticky_context(AppContext& app, Done<StickyContextStatus> done) {
    std::cout << "📌 Initialisiere Sticky Context..." << std::endl;
    context::SessionStartContext start = context::build_session_start_context(app);
    if (!start.text) return done(start.status);
    reach_bridge(
        app, kSessionContextSettle,
        [&app, text = std::move(*start.text), status = start.status, done = std::move(done)](const Status& reached) {
            if (!reached) return done(Err{reached.error()});
            done(send_sticky_context(app, text, status));
        });
}

Result<StickyContextStatus> init_sticky_context(AppContext& app) {
    return wait_for_result<StickyContextStatus>(
        [&](Done<StickyContextStatus> done) { init_sticky_context(app, std::move(done)); });
}

}  // namespace velmora::bridge
