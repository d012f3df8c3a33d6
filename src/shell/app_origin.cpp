// The origin the windows load their pages from: the embedded UI on our own scheme, or, in the
// development build (VELMORA_UI_DEV_SERVER), Vite's dev server on this machine, so UI changes show
// at once against the real backend. Nothing else lives in this file: the development executable
// of the tests links its own definition (see src/app/CMakeLists.txt).
#include "shell/app_uri.hpp"

namespace velmora {

std::string_view app_origin() {
#ifdef VELMORA_UI_DEV_SERVER
    return "http://localhost:1420";
#else
    return "velmora://app";
#endif
}

}  // namespace velmora
