// A screenshot of a virtual X display, taken with the first capture program that works (scrot,
// ImageMagick's import, ffmpeg in that order). The recorded XvfbState is not consulted.
#pragma once

#include "core/app_context.hpp"
#include "core/result.hpp"
#include "desktop/desktop_child.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

inline constexpr const char* kXvfbScreenshotFailed =
    "Screenshot fehlgeschlagen. Installiere eines: scrot / imagemagick / ffmpeg.\nLetzter Fehler: ";

// The PNG of display `:{display}` (default 1) as base64 text, or the error text, handed to `done` on
// a pool worker. Each program may take kDisplayCaptureTimeout; the file is removed whatever the
// outcome.
void xvfb_screenshot(AppContext& app, std::optional<std::uint16_t> display, desktop::Done<std::string> done);

}  // namespace velmora
