// Handlers of the window commands, on the shell's UiWindowControl and the event sink.
#include "windows/window_commands.hpp"

#include "windows/slide.hpp"

#include <memory>
#include <string>

namespace velmora {

namespace {

std::shared_ptr<UiWindowControl> windows_of(Call& call) { return call.service<UiWindowControl>("app"); }

// Emits `name` once the presentation page listens (or the wait ran out); with no window then,
// nothing is emitted. Answers null, or the text of a failed emit.
void emit_to_presentation(UiWindowControl& windows, EventSink* events, std::string name, std::string payload_json,
                          ReplyFn reply) {
    windows.when_page_ready(std::string(kPresentationLabel), std::string(kPresentationReadyEvent),
                            kPresentationReadyLimit,
                            [events, name = std::move(name), payload = std::move(payload_json),
                             reply = std::move(reply)](bool window_exists) mutable {
                                if (window_exists && !events->emit_raw(name, std::move(payload))) {
                                    reply(Reply::error("Event `" + name + "` konnte nicht gesendet werden"));
                                    return;
                                }
                                reply(Reply::null());
                            });
}

}  // namespace

UiWindowSpec chat_window_spec() {
    UiWindowSpec spec;
    spec.label = std::string(kChatWindowLabel);
    spec.path = "/chat-window";
    spec.title = "Claude — Chat";
    spec.width = 800;
    spec.height = 900;
    spec.min_width = 500;
    spec.min_height = 400;
    spec.microphone = true;  // the detached chat offers dictation like the main window
    return spec;
}

UiWindowSpec presentation_window_spec() {
    UiWindowSpec spec;
    spec.label = std::string(kPresentationLabel);
    spec.path = "/presentation";
    spec.title = "Claude — Schulungsmodus";
    spec.width = 1200;
    spec.height = 800;
    return spec;
}

Reply cmd_chat_window_open(Call& call) {
    auto windows = windows_of(call);
    EventSink* events = call.app.events;
    // The window's own close handler: however the window goes, the main window shows the chat again.
    auto on_closed = [events] { events->emit("chat-reattached"); };
    windows->open(chat_window_spec(), UiWindowControl::IfOpen::Present, on_closed,
                  [events, reply = call.defer()](Result<bool> opened) {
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
    windows->close(std::string(kChatWindowLabel), [events, reply = call.defer()](Result<bool> closed) {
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
    windows->open(
        presentation_window_spec(), UiWindowControl::IfOpen::Present, {},
        [reply = call.defer()](Result<bool> opened) { reply(opened ? Reply::null() : Reply::error(opened.error())); });
    return Reply::deferred();
}

Reply cmd_presentation_close(Call& call) {
    auto windows = windows_of(call);
    windows->close(std::string(kPresentationLabel), [reply = call.defer()](Result<bool>) { reply(Reply::null()); });
    return Reply::deferred();
}

Reply cmd_presentation_send_slide(Call& call) {
    auto slide = call.args.get<Slide>("slide");
    auto windows = windows_of(call);
    EventSink* events = call.app.events;
    std::string payload = dump_json(slide.to_json());
    // An open window is left as it is: a slide does not take the focus.
    windows->open(presentation_window_spec(), UiWindowControl::IfOpen::Leave, {},
                  [windows, events, payload = std::move(payload), reply = call.defer()](Result<bool> opened) mutable {
                      if (!opened) {
                          reply(Reply::error(opened.error()));
                          return;
                      }
                      emit_to_presentation(*windows, events, "presentation-slide", std::move(payload),
                                           std::move(reply));
                  });
    return Reply::deferred();
}

Reply cmd_presentation_clear(Call& call) {
    auto windows = windows_of(call);
    emit_to_presentation(*windows, call.app.events, "presentation-clear", "null", call.defer());
    return Reply::deferred();
}

}  // namespace velmora
