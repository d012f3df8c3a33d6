// Virtual-display capture: each program tried in turn, the last failure kept for the reply.
#include "desktop/xvfb_screenshot.hpp"

#include "core/base64.hpp"
#include "core/process_runner.hpp"
#include "core/utf8.hpp"
#include "desktop/screenshot_image.hpp"
#include "desktop/screenshot_program_probe.hpp"
#include "desktop/xvfb_state.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

namespace velmora {

namespace {

std::vector<std::string> capture_args(const std::string& program, const std::string& display, const std::string& path) {
    if (program == "scrot") return {"scrot", "-q", "80", path};
    if (program == "import") return {"import", "-window", "root", path};
    return {"ffmpeg", "-f", "x11grab", "-i", display, "-frames:v", "1", "-y", path};
}

}  // namespace

Result<std::string> xvfb_screenshot(std::optional<std::uint16_t> display) {
    const std::string display_text = ":" + std::to_string(display.value_or(kDefaultXvfbDisplay));
    const std::filesystem::path path = fresh_image_path("claude-xvfb-");

    std::string last_error;
    bool captured = false;
    for (const std::string program : {"scrot", "import", "ffmpeg"}) {
        if (!program_installed(program)) {
            last_error = "'" + program + "' nicht installiert";
            continue;
        }
        ProcessOptions options;
        options.env_set = {{"DISPLAY", display_text}};
        auto run = run_process(capture_args(program, display_text, path.string()), options);
        if (!run) {
            last_error = program + " Fehler: " + run.error();
            continue;
        }
        std::error_code ec;
        if (run->status.success() && std::filesystem::exists(path, ec)) {
            captured = true;
            break;
        }
        last_error =
            program + " Exit " + run->status.describe() + ": " + unicode::encode(unicode::decode(run->stderr_bytes));
    }
    if (!captured) return Err{kXvfbScreenshotFailed + last_error};

    auto bytes = take_image_file(path);
    if (!bytes) return bytes;
    return base64_encode(*bytes);
}

}  // namespace velmora
