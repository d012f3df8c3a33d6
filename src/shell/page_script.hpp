// The script the shell injects at document start into every page of every window: the global
// object window.__VELMORA__ and the `_blank` link interceptor.
//
//   __VELMORA__.invoke(name, args?)        -> Promise of the reply; rejects with an Error whose
//                                             message is the error text
//   __VELMORA__.event.listen(name, fn)     -> Promise of an unlisten function; fn gets
//                                             {event, payload} for events delivered afterwards
//   __VELMORA__.event.emit(name, payload?) -> Promise; broadcasts to every window
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandlerName = "velmora";

std::string_view page_script();

// The script that names a page's window (window.__VELMORA_WINDOW__, read-only): the page takes its
// role from the window it was made for, never from the URL it happens to show.
std::string window_label_script(std::string_view label);

// Body of the function the shell calls to hand one event to a page; `name` and `payload`
// (JSON text) are its arguments.
std::string_view event_delivery_body();

}  // namespace velmora
