// Handlers of the window commands, on the shell's UiWindowControl and the event sink.
#include "windows/window_commands.hpp"

#include "windows/slide.hpp"

#include <memory>
#include <string>

namespace velmora {

namespace {

std::shared_ptr<UiWindowControl> windows_of(Call& call) { return call.service<UiWindowControl>("app"); }

// Emits `name` once the presentation page listens (or kPresentationDeliveryLimit ran out); with no
// window then, nothing is emitted. The sender hears back once the event went out, or after
// kPresentationReadyLimit while the page still loads: null, or the text of a failed emit.
void emit_to_presentation(UiWindowControl& windows, EventSink* events, std::string name, std::string payload_json,
                          ReplyFn reply) {
    // Both waits end on the main thread, so the one reply needs no lock.
    auto pending = std::make_shared<ReplyFn>(std::move(reply));
    auto answer = [pending](Reply r) {
        if (!*pending) return;
        ReplyFn fn = std::move(*pending);
        *pending = nullptr;
        fn(std::move(r));
    };
    // Registered first, so a page that gets ready has the event before the sender hears back.
    windows.when_page_ready(
        std::string(kPresentationLabel), std::string(kPresentationReadyEvent), kPresentationDeliveryLimit,
        [events, name = std::move(name), payload = std::move(payload_json), answer](bool window_exists) mutable {
            if (window_exists && !events->emit_raw(name, std::move(payload))) {
                answer(Reply::error("Event `" + name + "` konnte nicht gesendet werden"));
                return;
            }
            answer(Reply::null());
        });
    windows.when_page_ready(std::string(kPresentationLabel), std::string(kPresentationReadyEvent),
                            kPresentationReadyLimit, [answer](bool) mutable { answer(Reply::null()); });
}

}  // namespace

UiWindowSetup chat_window_setup() {
    UiWindowSetup setup;
    setup.label = std::string(kChatWindowLabel);
    setup.path = "/chat-window";
    setup.title = "Claude — Chat";
    setup.width = 800;
    setup.height = 900;
    setup.min_width = 500;
    setup.min_height = 400;
    setup.microphone = true;  // the detached chat offers dictation like the main window
    return setup;
}

UiWindowSetup presentation_window_setup() {
    UiWindowSetup setup;
    setup.label = std::string(kPresentationLabel);
    setup.path = "/presentation";
    setup.title = "Claude — Schulungsmodus";
    setup.width = 1200;
    setup.height = 800;
    return setup;
}

Reply cmd_chat_window_open(Call& call) {
    auto windows = windows_of(call);
    EventSink* events = call.app.events;
    // The window's own close handler: however the window goes, the main window shows the chat again.
    auto on_closed = [events] { events->emit("chat-reattached"); };
    windows->open(chat_window_setup(), UiWindowControl::IfOpen::Present, on_closed,
                  [events, reply = call.defer()](const Result<bool>& opened) {
                      if (!opened) {
                          reply(Reply::error(opened.error()));
                          return;
                      }
                      events->emit("chat-detached");
                      reply(Reply::null());
                  });
    return Reply::deferred();
}

Reply cmd_chat_window_close(Call& call) {
    auto windows = windows_of(call);
    EventSink* events = call.app.events;
    windows->close(std::string(kChatWindowLabel), [events, reply = call.defer()](const Result<bool>& closed) {
        if (!closed) {
            reply(Reply::error(closed.error()));
            return;
        }
        events->emit("chat-reattached");
        reply(Reply::null());
    });
    return Reply::deferred();
}

Reply cmd_presentation_open(Call& call) {
    auto windows = windows_of(call);
    windows->open(presentation_window_setup(), UiWindowControl::IfOpen::Present, {},
                  [reply = call.defer()](const Result<bool>& opened) {
                      reply(opened ? Reply::null() : Reply::error(opened.error()));
                  });
    return Reply::deferred();
}

Reply cmd_presentation_close(Call& call) {
    auto windows = windows_of(call);
    windows->close(std::string(kPresentationLabel),
                   [reply = call.defer()](const Result<bool>&) { reply(Reply::null()); });
    return Reply::deferred();
}

Reply cmd_presentation_send_slide(Call& call) {
    auto slide = call.args.get<Slide>("slide");
    auto windows = windows_of(call);
    EventSink* events = call.app.events;
    std::string payload = dump_json(slide.to_json());
    // An open window is left as it is: a slide does not take the focus.
    windows->open(
        presentation_window_setup(), UiWindowControl::IfOpen::Leave, {},
        [windows, events, payload = std::move(payload), reply = call.defer()](const Result<bool>& opened) mutable {
            if (!opened) {
                reply(Reply::error(opened.error()));
                return;
            }
            emit_to_presentation(*windows, events, "presentation-slide", std::move(payload), std::move(reply));
        });
    return Reply::deferred();
}

Reply cmd_presentation_clear(Call& call) {
    auto windows = windows_of(call);
    emit_to_presentation(*windows, call.app.events, "presentation-clear", "null", call.defer());
    return Reply::deferred();
}

}  // namespace velmora
