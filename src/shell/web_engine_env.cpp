// The web engine's process environment, set before GTK or WebKit start.
#include "shell/web_engine_env.hpp"

#include <cstdlib>

namespace velmora {

void prepare_web_engine_environment() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace velmora
