// The desktop tray icon: a StatusNotifier item through libayatana-appindicator, loaded at run time.
#pragma once

#include "core/platform.hpp"

#include <filesystem>
#include <memory>

namespace velmora {

// `icon_dir` receives the icon file the tray host reads (the host shows files, not pixel buffers).
// Hosts of this protocol open the menu on any click and deliver neither left clicks nor tooltips,
// so the icon-event handler is never called by this backend.
std::unique_ptr<TrayBackend> make_indicator_tray(std::filesystem::path icon_dir);

}  // namespace velmora
