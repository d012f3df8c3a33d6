// The program's one web context: website data under the application's directories, and the UI
// scheme that serves every page, and the handling of the downloads those pages hand out.
#include "shell/web_engine_setup.hpp"
#include "shell/webkit_parts.hpp"

namespace velmora {

WebKitWebContext* make_app_web_context(const std::optional<std::filesystem::path>& data_dir,
                                       const std::optional<std::filesystem::path>& cache_dir) {
    WebKitWebContext* context = new_web_context(data_dir, cache_dir);
    register_ui_scheme(context);
    attach_download_handling(context);
    return context;
}

}  // namespace velmora
