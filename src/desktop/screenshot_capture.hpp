// A screenshot of the user's own desktop, whole or a selected region, taken with the first
// screenshot program installed (spectacle, scrot, gnome-screenshot in that order).
#pragma once

#include "core/app_context.hpp"
#include "core/result.hpp"
#include "desktop/desktop_child.hpp"

#include <string>

namespace velmora {

inline constexpr const char* kNoScreenshotTool =
    "Kein Screenshot-Tool gefunden. Installiere spectacle (KDE), scrot oder gnome-screenshot.";
inline constexpr const char* kScreenshotCancelled = "Screenshot abgebrochen (keine Auswahl)";

// The PNG as base64 text, or the error text, handed to `done` on a pool worker. Each program may
// take kScreenshotTimeout (the user selects a region meanwhile); its file is removed whatever the
// outcome.
void capture_screenshot(AppContext& app, bool region, desktop::Done<std::string> done);

}  // namespace velmora
