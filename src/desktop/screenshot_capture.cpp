// The desktop screenshot: programs tried in order, each only when installed.
#include "desktop/screenshot_capture.hpp"

#include "core/base64.hpp"
#include "core/process_runner.hpp"
#include "desktop/screenshot_image.hpp"
#include "desktop/screenshot_program_probe.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

namespace velmora {

namespace {

struct ScreenshotProgram {
    const char* name;
    std::vector<std::string> (*arguments)(const std::string& path, bool region);
    bool empty_means_cancelled;  // the program writes an empty file when the user aborts the selection
};

std::vector<std::string> spectacle_args(const std::string& path, bool region) {
    std::vector<std::string> argv{"spectacle", "-b", "-n", "-o", path};
    if (region) argv.push_back("-r");
    return argv;
}

std::vector<std::string> scrot_args(const std::string& path, bool region) {
    if (region) return {"scrot", "-s", path};
    return {"scrot", path};
}

std::vector<std::string> gnome_screenshot_args(const std::string& path, bool region) {
    std::vector<std::string> argv{"gnome-screenshot", "-f", path};
    if (region) argv.push_back("-a");
    return argv;
}

const ScreenshotProgram kPrograms[] = {
    {"spectacle", &spectacle_args, true},
    {"scrot", &scrot_args, false},
    {"gnome-screenshot", &gnome_screenshot_args, false},
};

}  // namespace

Result<std::string> capture_screenshot(bool region) {
    const std::filesystem::path path = fresh_image_path("claude-screenshot-");
    for (const ScreenshotProgram& program : kPrograms) {
        if (!program_installed(program.name)) continue;
        // The program's output is captured and not used; it runs with this program's environment,
        // so on the user's own display.
        auto run = run_process(program.arguments(path.string(), region));
        if (!run) return Err{std::string(program.name) + " Fehler: " + run.error()};
        std::error_code ec;
        if (!run->status.success() || !std::filesystem::exists(path, ec)) continue;

        auto bytes = take_image_file(path);
        if (!bytes) return bytes;
        if (program.empty_means_cancelled && bytes->empty()) return Err{kScreenshotCancelled};
        return base64_encode(*bytes);
    }
    return Err{kNoScreenshotTool};
}

}  // namespace velmora
