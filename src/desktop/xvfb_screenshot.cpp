// Virtual-display capture: each program tried in turn, the last failure kept for the reply.
#include "desktop/xvfb_screenshot.hpp"

#include "core/base64.hpp"
#include "core/child_wait.hpp"
#include "core/process_runner.hpp"
#include "core/utf8.hpp"
#include "desktop/screenshot_image.hpp"
#include "desktop/screenshot_program_probe.hpp"
#include "desktop/xvfb_state.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace velmora {

namespace {

// Captures a display by trying one program after another and answers with the image file as
// base64. `try_next` probes a program, `run` starts it and `finish` judges the result; a failed
// program leaves its text in `last_error` and control returns to `try_next`. The steps share one
// `DisplayCapture`, kept alive by the pointer each callback holds. Here only ffmpeg is given the
// display as an argument; scrot and import depend on the DISPLAY variable that `run` sets.
std::vector<std::string> capture_args(const std::string& program, const std::string& display, const std::string& path) {
    if (program == "scrot") return {"scrot", "-q", "80", path};
    if (program == "import") return {"import", "-window", "root", path};
    return {"ffmpeg", "-f", "x11grab", "-i", display, "-frames:v", "1", "-y", path};
}

const char* const kCapturePrograms[] = {"scrot", "import", "ffmpeg"};

// Must be owned by a `shared_ptr` before `try_next` is called, because `shared_from_this` throws
// otherwise.
struct DisplayCapture : std::enable_shared_from_this<DisplayCapture> {
    DisplayCapture(AppContext& a, std::string d, desktop::Done<std::string> f)
        : app(a), display_text(std::move(d)), answer_to(std::move(f)), image("claude-xvfb-") {}

    AppContext& app;
    std::string display_text;
    desktop::Done<std::string> answer_to;
    TemporaryImage image;  // removed once the last step lets go of this capture
    std::string last_error;
    // Index of the program to try next. It moves on before the probe, so each program gets one
    // turn at most, and at 3 the list is used up.
    std::size_t next = 0;

    // The file goes before the answer, so whoever hears the answer finds it gone.
    void done(Result<std::string> outcome) {
        image.remove();
        answer_to(std::move(outcome));
    }

    void try_next() {
        if (next >= std::size(kCapturePrograms)) return done(Err{kXvfbScreenshotFailed + last_error});
        const std::string program = kCapturePrograms[next++];
        probe_program(app, program, [self = shared_from_this(), program](bool installed) {
            if (!installed) {
                self->last_error = "'" + program + "' nicht installiert";
                return self->try_next();
            }
            self->run(program);
        });
    }

    void run(const std::string& program) {
        ProcessOptions options = desktop::tool_options(desktop::kDisplayCaptureTimeout);
        options.env_set = {{"DISPLAY", display_text}};
        continue_after_child(app, capture_args(program, display_text, image.path().string()), options,
                             [self = shared_from_this(), program, options](Result<ProcessOutput> run) {
                                 self->finish(program, options, std::move(run));
                             });
    }

    void finish(const std::string& program, const ProcessOptions& options, Result<ProcessOutput> run) {
        if (!run) {
            last_error = program + " Fehler: " + run.error();
            return try_next();
        }
        // Asked before the exit status, so that its more exact text is reported instead of a bare
        // exit code.
        if (auto cut = desktop::cut_short_text(program, *run, options)) {
            last_error = *cut;
            return try_next();
        }
        std::error_code ec;
        // Exit status 0 alone is not enough, the file must be there too. With `ec` a failing
        // lookup does not throw but returns false, which counts as no file.
        if (!run->status.success() || !std::filesystem::exists(image.path(), ec)) {
            last_error = program + " Exit " + run->status.describe() + ": " +
                         unicode::encode(unicode::decode(run->stderr_bytes));
            return try_next();
        }
        auto bytes = take_image_file(image.path());
        // A file that exists but cannot be taken ends the capture with that error; the remaining
        // programs are not tried.
        if (!bytes) return done(std::move(bytes));
        done(base64_encode(*bytes));
    }
};

}  // namespace

void xvfb_screenshot(AppContext& app, std::optional<std::uint16_t> display, desktop::Done<std::string> done) {
    const std::string display_text = ":" + std::to_string(display.value_or(kDefaultXvfbDisplay));
    // The pointer made here is a temporary; after this call returns, only the pending callback
    // keeps the capture alive.
    std::make_shared<DisplayCapture>(app, display_text, std::move(done))->try_next();
}

}  // namespace velmora
