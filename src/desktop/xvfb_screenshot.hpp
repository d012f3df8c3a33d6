// A screenshot of a virtual X display, taken with the first capture program that works (scrot,
// ImageMagick's import, ffmpeg in that order). The recorded XvfbState is not consulted.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

inline constexpr const char* kXvfbScreenshotFailed =
    "Screenshot fehlgeschlagen. Installiere eines: scrot / imagemagick / ffmpeg.\nLetzter Fehler: ";

// The PNG of display `:{display}` (default 1) as base64 text, or the error text.
Result<std::string> xvfb_screenshot(std::optional<std::uint16_t> display);

}  // namespace velmora
