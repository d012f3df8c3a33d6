// A screenshot of the user's own desktop, whole or a selected region, taken with the first
// screenshot program installed (spectacle, scrot, gnome-screenshot in that order).
#pragma once

#include "core/result.hpp"

#include <string>

namespace velmora {

inline constexpr const char* kNoScreenshotTool =
    "Kein Screenshot-Tool gefunden. Installiere spectacle (KDE), scrot oder gnome-screenshot.";
inline constexpr const char* kScreenshotCancelled = "Screenshot abgebrochen (keine Auswahl)";

// The PNG as base64 text, or the error text.
Result<std::string> capture_screenshot(bool region);

}  // namespace velmora
