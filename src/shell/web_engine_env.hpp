// The web engine's process environment, set before GTK or WebKit start.
#pragma once

namespace velmora {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1" where unset; a
// value already present, also an empty one, is the user's choice and stays.
void prepare_web_engine_environment();

}  // namespace velmora
