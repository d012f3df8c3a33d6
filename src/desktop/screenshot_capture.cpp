// The desktop screenshot: programs tried in order, each only when installed.
#include "desktop/screenshot_capture.hpp"

#include "core/base64.hpp"
#include "core/child_wait.hpp"
#include "core/process_runner.hpp"
#include "desktop/screenshot_image.hpp"
#include "desktop/screenshot_program_probe.hpp"

#include <filesystem>
#include <memory>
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

// One capture: the programs tried from `next` on, each only when installed.
struct Capture : std::enable_shared_from_this<Capture> {
    Capture(AppContext& a, bool r, desktop::Done<std::string> d)
        : app(a), region(r), answer_to(std::move(d)), image("claude-screenshot-") {}

    AppContext& app;
    bool region;
    desktop::Done<std::string> answer_to;
    TemporaryImage image;  // removed once the last step lets go of this capture
    std::size_t next = 0;

    // The file goes before the answer, so whoever hears the answer finds it gone.
    void done(Result<std::string> outcome) {
        image.remove();
        answer_to(std::move(outcome));
    }

    void try_next() {
        if (next >= std::size(kPrograms)) return done(Err{kNoScreenshotTool});
        const ScreenshotProgram& program = kPrograms[next++];
        probe_program(app, program.name, [self = shared_from_this(), &program](bool installed) {
            if (!installed) return self->try_next();
            self->run(program);
        });
    }

    void run(const ScreenshotProgram& program) {
        // The program's output is captured and not used; it runs with this program's environment,
        // so on the user's own display.
        const ProcessOptions options = desktop::tool_options(desktop::kScreenshotTimeout);
        continue_after_child(app, program.arguments(image.path().string(), region), options,
                             [self = shared_from_this(), &program, options](Result<ProcessOutput> run) {
                                 self->finish(program, options, std::move(run));
                             });
    }

    void finish(const ScreenshotProgram& program, const ProcessOptions& options, Result<ProcessOutput> run) {
        if (!run) return done(Err{std::string(program.name) + " Fehler: " + run.error()});
        if (auto cut = desktop::cut_short_text(program.name, *run, options)) return done(Err{*cut});
        std::error_code ec;
        if (!run->status.success() || !std::filesystem::exists(image.path(), ec)) return try_next();

        auto bytes = take_image_file(image.path());
        if (!bytes) return done(std::move(bytes));
        if (program.empty_means_cancelled && bytes->empty()) return done(Err{kScreenshotCancelled});
        done(base64_encode(*bytes));
    }
};

}  // namespace

void capture_screenshot(AppContext& app, bool region, desktop::Done<std::string> done) {
    std::make_shared<Capture>(app, region, std::move(done))->try_next();
}

}  // namespace velmora
