// The script the shell injects at document start into every page of every window: the global
// object window.__VELMORA__ and the `_blank` link interceptor.
//
//   __VELMORA__.invoke(name, args?)        -> Promise of the reply; rejects with an Error whose
//                                             message is the error text
//   __VELMORA__.event.listen(name, fn)     -> Promise of an unlisten function; fn gets
//                                             {event, payload} for events delivered afterwards
//   __VELMORA__.event.emit(name, payload?) -> Promise; broadcasts to every window
#pragma once

#include "core/glib_handles.hpp"

#include <string>
#include <string_view>

namespace velmora {

// Name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandlerName = "velmora";

std::string_view page_script();

// The script that names a page's window (window.__VELMORA_WINDOW__, read-only): the page takes its
// role from the window it was made for, never from the URL it happens to show.
std::string window_label_script(std::string_view label);

// Body of the function the shell calls to hand a batch of events to a page; `batch` (the JSON text
// of an array of [name, payload] pairs) is its argument.
std::string_view event_delivery_body();

// The arguments of that call ({"batch": text}), owned by the caller. WebKit only reads the
// arguments of a script call and takes no reference of its own: a floating value handed to it is
// never freed, and every delivered batch stayed in memory.
GVariantPtr event_delivery_arguments(const std::string& batch);

}  // namespace velmora
