// The commands that open, close and feed the detached chat window and the presentation window.
// Each runs as a task and answers later, once the GUI thread has done the window work; each
// replies null on success and the failure's text otherwise.
//
//   chat_window_open         -> presents or creates `chat-detached`, then emits `chat-detached`
//   chat_window_close        -> closes it (if open), then emits `chat-reattached`
//   presentation_open        -> presents or creates `presentation`
//   presentation_close       -> closes it (if open); a failure is ignored
//   presentation_send_slide  {slide} -> creates `presentation` when missing, then emits
//                               `presentation-slide` once its page is ready (or 5 s passed)
//   presentation_clear       -> emits `presentation-clear` the same way; nothing without a window
#pragma once

#include "core/command.hpp"
#include "core/platform.hpp"

#include <chrono>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kChatWindowLabel = "chat-detached";
inline constexpr std::string_view kPresentationLabel = "presentation";
// What the presentation page emits once its slide listeners are registered.
inline constexpr std::string_view kPresentationReadyEvent = "presentation-ready";
// How long the sender of a slide waits for that at most.
inline constexpr std::chrono::milliseconds kPresentationReadyLimit{5000};
// How long the slide itself waits for that: a window's first page can take longer than the sender's
// wait on a busy machine, and a slide emitted before its listeners exist would be lost.
inline constexpr std::chrono::milliseconds kPresentationDeliveryLimit{60000};

UiWindowSetup chat_window_setup();
UiWindowSetup presentation_window_setup();

Reply cmd_chat_window_open(Call& call);
Reply cmd_chat_window_close(Call& call);
Reply cmd_presentation_open(Call& call);
Reply cmd_presentation_close(Call& call);
Reply cmd_presentation_send_slide(Call& call);
Reply cmd_presentation_clear(Call& call);

}  // namespace velmora
