// Screenshots through stand-in programs on PATH: the order of trying, the arguments, the DISPLAY
// each program sees, the temporary file's name and removal, every failure text; the base64 reply;
// and the browser-control note.
#include "core/base64.hpp"
#include "core/temporary_directory.hpp"
#include "desktop/screenshot_capture.hpp"
#include "desktop/screenshot_image.hpp"
#include "desktop/xvfb_screenshot.hpp"
#include "screen_fixture.hpp"

#include <regex>
#include <set>

namespace velmora::testing {
namespace {

// The picture names its program, so a comparison also shows which of the installed programs
// produced it.
std::string png_from(const std::string& program) { return kPngSignature + " from " + program; }

struct StandIn {
    std::string name;
    std::string mode;  // a mode of capture_program.sh, or "unstartable"
};

// One row of a table: what is installed, the arguments, and the expected calls and reply. An
// `image` holding an empty string expects a successful reply with no bytes, whereas `nullopt`
// expects a failure with exactly `error`.
struct CaptureCase {
    const char* what;
    std::vector<StandIn> installed;
    Json args;
    std::vector<std::string> calls;    // "{path}" stands for the temporary file
    std::optional<std::string> image;  // the decoded reply; none when the reply is an error
    std::string error = {};
};

class ScreenshotStandIns : public ScreenTest {
protected:
    void install(const std::vector<StandIn>& programs) {
        std::vector<std::pair<std::string, std::string>> links;
        // Unstartable programs get no link. `add_unstartable` writes to `bin / name`, and writing
        // through a link would overwrite the shared script itself.
        for (const auto& p : programs)
            if (p.mode != "unstartable") links.emplace_back(p.name, "capture_program.sh");
        use_stand_in_path(links);
        // A second loop, because `bin` and `stand_in_dir` are set only by `use_stand_in_path`. The
        // mode file carries the program's name, so one script can act differently for each
        // program.
        for (const auto& p : programs) {
            if (p.mode == "unstartable") add_unstartable(p.name);
            else set_mode(p.name, p.mode);
        }
    }

    // Runs one case; the temporary path the programs were given must match `name_pattern` and be
    // new. Returns nothing; failures are reported with the case's name.
    void check(const CaptureCase& c, std::string_view command, Handler handler, const std::string& name_pattern) {
        SCOPED_TRACE(c.what);
        install(c.installed);
        Reply reply = run(command, handler, c.args);

        std::vector<std::string> seen = calls();
        std::string path;
        std::smatch m;
        // Matches a bracketed argument ending in ".png". In "scrot [-s] [/x/tmp/a.png] DISPLAY=:7"
        // it skips "-s", whose bracket closes too early, and captures "/x/tmp/a.png".
        static const std::regex kPathArg(R"(\[([^\]]*\.png)\])");
        // Only the first call supplies the path. A later program given another file would keep its
        // real path in the log and fail the comparison, so the rows also require one shared file
        // per capture.
        if (!seen.empty() && std::regex_search(seen[0], m, kPathArg)) path = m[1];
        for (auto& line : seen) {
            // Without the check for an empty path, `find` would report position 0 and "{path}"
            // would be put in front of the line.
            if (auto at = line.find(path); !path.empty() && at != std::string::npos)
                line.replace(at, path.size(), "{path}");
        }
        // Compares the whole list, so a program tried out of order, or one tried after the search
        // should have ended, fails the row too.
        EXPECT_EQ(seen, c.calls);
        // Rows in which no program ran have no path to check.
        if (!path.empty()) {
            // The match covers the full path, so the file must lie directly in the directory
            // TMPDIR names and carry the command's own prefix.
            EXPECT_TRUE(std::regex_match(path, std::regex(tmp.string() + "/" + name_pattern))) << path;
            EXPECT_TRUE(paths.insert(path).second) << "path used twice: " << path;
        }

        if (c.image) {
            // A failed ASSERT leaves only this function, so the remaining rows still run.
            ASSERT_TRUE(reply.ok()) << reply.text();
            // The reply is a JSON string; parsing takes off the quotes and escapes before the
            // base64 is decoded.
            Json text = Json::parse(reply.text());
            ASSERT_TRUE(text.is_string()) << reply.text();
            EXPECT_EQ(base64_decode(text.get<std::string>()), *c.image);
        } else {
            EXPECT_FALSE(reply.ok());
            EXPECT_EQ(reply.text(), c.error);
        }
        // Whatever the outcome, no capture file stays behind.
        EXPECT_TRUE(tmp_is_empty());
    }

    std::set<std::string> paths;
};

// The form of a random UUID, version 4: the third group starts with 4 and the fourth with 8, 9, a
// or b.
const std::string kUuidPng = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png";

TEST_F(ScreenshotStandIns, CaptureScreenshotTriesTheProgramsInOrder) {
    set_env("DISPLAY", ":7");  // the user's display, passed on unchanged
    const std::string D = " DISPLAY=:7";
    // The arguments common to both forms; rows that select a region append "[-r]".
    // Gnome-screenshot gets "[-a]" after the path instead, and scrot "[-s]" before it.
    const std::string spectacle = "spectacle [-b] [-n] [-o] [{path}]";
    // A non-zero exit or a missing file passes the turn to the next installed program. A program
    // that cannot start ends the search, as does an empty file from spectacle, even with a working
    // scrot installed. The same empty file from scrot is a success.
    const std::vector<CaptureCase> cases = {
        {"region absent selects a region",
         {{"scrot", "png"}},
         Json::object(),
         {"scrot [-s] [{path}]" + D},
         png_from("scrot")},
        {"region null selects a region",
         {{"scrot", "png"}},
         {{"region", nullptr}},
         {"scrot [-s] [{path}]" + D},
         png_from("scrot")},
        {"whole screen with only scrot passes just the path",
         {{"scrot", "png"}},
         {{"region", false}},
         {"scrot [{path}]" + D},
         png_from("scrot")},
        {"spectacle comes first",
         {{"spectacle", "png"}, {"scrot", "png"}},
         {{"region", true}},
         {spectacle + " [-r]" + D},
         png_from("spectacle")},
        {"spectacle whole screen", {{"spectacle", "png"}}, {{"region", false}}, {spectacle + D}, png_from("spectacle")},
        {"gnome-screenshot with a region",
         {{"gnome-screenshot", "png"}},
         {{"region", true}},
         {"gnome-screenshot [-f] [{path}] [-a]" + D},
         png_from("gnome-screenshot")},
        {"a failing spectacle hands over to the next installed program",
         {{"spectacle", "fail"}, {"gnome-screenshot", "png"}},
         {{"region", false}},
         {spectacle + D, "gnome-screenshot [-f] [{path}]" + D},
         png_from("gnome-screenshot")},
        {"spectacle exiting 1 with nothing else installed",
         {{"spectacle", "fail"}},
         Json::object(),
         {spectacle + " [-r]" + D},
         std::nullopt,
         kNoScreenshotTool},
        {"exit 0 without a file counts as failed",
         {{"spectacle", "nofile"}, {"scrot", "png"}},
         {{"region", false}},
         {spectacle + D, "scrot [{path}]" + D},
         png_from("scrot")},
        {"spectacle's empty file is a cancelled selection, and deleted",
         {{"spectacle", "empty"}, {"scrot", "png"}},
         Json::object(),
         {spectacle + " [-r]" + D},
         std::nullopt,
         kScreenshotCancelled},
        {"scrot's empty file is an empty picture",
         {{"scrot", "empty"}},
         Json::object(),
         {"scrot [-s] [{path}]" + D},
         std::string()},
        {"a found program that cannot start ends the search",
         {{"spectacle", "unstartable"}, {"scrot", "png"}},
         Json::object(),
         {},
         std::nullopt,
         "spectacle Fehler: No such file or directory (os error 2)"},
        {"nothing installed", {}, Json::object(), {}, std::nullopt, kNoScreenshotTool},
        {"a file that cannot be read gives the system's text",
         {{"scrot", "dir"}},
         Json::object(),
         {"scrot [-s] [{path}]" + D},
         std::nullopt,
         "Is a directory (os error 21)"},
        {"a program that fails after writing part of its file",
         {{"spectacle", "partial"}},
         Json::object(),
         {"spectacle [-b] [-n] [-o] [{path}] [-r]" + D},
         std::nullopt,
         kNoScreenshotTool},
    };
    for (const auto& c : cases)
        check(c, "capture_screenshot", &cmd_capture_screenshot, "claude-screenshot-" + kUuidPng);
}

TEST_F(ScreenshotStandIns, XvfbScreenshotKeepsTheLastErrorOfTheProgramsTried) {
    set_env("DISPLAY", ":7");  // replaced by the requested display
    // The display shows up twice: as ffmpeg's input argument and in the environment the program
    // sees.
    const std::string ffmpeg99 = "ffmpeg [-f] [x11grab] [-i] [:99] [-frames:v] [1] [-y] [{path}] DISPLAY=:99";
    const std::string failed = kXvfbScreenshotFailed;
    // Here a program that cannot start or is not installed does not end the search, and each
    // failure replaces the one before. With only a failing scrot installed, scrot's exit is
    // forgotten and the reply names the missing ffmpeg. The bytes EF BF BD in one expected text
    // are U+FFFD, put in for output that is not valid UTF-8.
    const std::vector<CaptureCase> cases = {
        {"scrot first, on the requested display",
         {{"scrot", "png"}, {"import", "png"}, {"ffmpeg", "png"}},
         {{"displayNum", 99}},
         {"scrot [-q] [80] [{path}] DISPLAY=:99"},
         png_from("scrot")},
        {"default display 1; import after a failing scrot",
         {{"scrot", "fail"}, {"import", "png"}},
         Json::object(),
         {"scrot [-q] [80] [{path}] DISPLAY=:1", "import [-window] [root] [{path}] DISPLAY=:1"},
         png_from("import")},
        {"ffmpeg exiting 1: its status and stderr, decoded with replacement",
         {{"ffmpeg", "fail"}},
         {{"displayNum", 99}},
         {ffmpeg99},
         std::nullopt,
         failed + "ffmpeg Exit exit status: 1: ffmpeg: kaputt \xEF\xBF\xBD\n"},
        {"ffmpeg ended by a signal",
         {{"ffmpeg", "killed"}},
         {{"displayNum", 99}},
         {ffmpeg99},
         std::nullopt,
         failed + "ffmpeg Exit Killed: "},
        {"exit 0 without a file",
         {{"ffmpeg", "nofile"}},
         {{"displayNum", 99}},
         {ffmpeg99},
         std::nullopt,
         failed + "ffmpeg Exit exit status: 0: "},
        {"a program that cannot start does not end the search",
         {{"scrot", "fail"}, {"ffmpeg", "unstartable"}},
         {{"displayNum", 99}},
         {"scrot [-q] [80] [{path}] DISPLAY=:99"},
         std::nullopt,
         failed + "ffmpeg Fehler: No such file or directory (os error 2)"},
        {"a missing last program is the last error",
         {{"scrot", "fail"}},
         {{"displayNum", 99}},
         {"scrot [-q] [80] [{path}] DISPLAY=:99"},
         std::nullopt,
         failed + "'ffmpeg' nicht installiert"},
        {"an empty file is an empty picture",
         {{"import", "empty"}},
         {{"displayNum", 99}},
         {"import [-window] [root] [{path}] DISPLAY=:99"},
         std::string()},
        {"a file that cannot be read",
         {{"import", "dir"}},
         {{"displayNum", 99}},
         {"import [-window] [root] [{path}] DISPLAY=:99"},
         std::nullopt,
         "Is a directory (os error 21)"},
        {"a program that fails after writing part of its file",
         {{"scrot", "partial"}},
         {{"displayNum", 99}},
         {"scrot [-q] [80] [{path}] DISPLAY=:99"},
         std::nullopt,
         failed + "'ffmpeg' nicht installiert"},
    };
    for (const auto& c : cases) check(c, "xvfb_screenshot", &cmd_xvfb_screenshot, "claude-xvfb-" + kUuidPng);
}

TEST_F(ScreenshotStandIns, CaptureArgumentsOfTheWrongTypeAreRefused) {
    // With a scrot installed, a call that slipped past the argument check would leave a trace in
    // the log.
    use_stand_in_path({{"scrot", "capture_program.sh"}});
    EXPECT_EQ(
        err("capture_screenshot", &cmd_capture_screenshot, {{"region", "ja"}}),
        "invalid args `region` for command `capture_screenshot`: invalid type: string \"ja\", expected a boolean");
    // 70000 is above 65535, the largest value of an unsigned 16-bit number.
    EXPECT_EQ(err("xvfb_screenshot", &cmd_xvfb_screenshot, {{"displayNum", 70000}}),
              "invalid args `displayNum` for command `xvfb_screenshot`: invalid value: integer `70000`, expected u16");
    EXPECT_FALSE(fs::exists(stand_in_dir / "calls.log"));
}

TEST_F(ScreenTest, TemporaryDirectoryIsTmpdirOrTmp) {
    EXPECT_EQ(temporary_directory(), tmp);
    set_env("TMPDIR", "");
    EXPECT_EQ(temporary_directory(), "/tmp");
    ::unsetenv("TMPDIR");
    // The plain `unsetenv` is undone as well: `SetUp` saved the original TMPDIR through `set_env`,
    // and `TearDown` restores it.
    EXPECT_EQ(temporary_directory(), "/tmp");
    // Two calls with the same prefix must differ, or captures could share a file.
    EXPECT_NE(fresh_image_path("claude-xvfb-"), fresh_image_path("claude-xvfb-"));
}

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
    // The inputs of one to six bytes cover each remainder by 3: one byte left over gives "==", two
    // give "=", none gives no padding. The last row reaches both special characters: 00 FF FE
    // splits into 0, 15, 63 and 62, which are A, P, / and +. Its length is given because the
    // string starts with a NUL byte.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : vectors) EXPECT_EQ(base64_encode(bytes), text) << text;

    // Larger than one encoding step, ending off a 3-byte boundary: every byte survives the round trip.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    // The values run from 0 to 250 and repeat every 251 bytes, which is no multiple of 3, so a
    // lost or swapped block would not go unnoticed as it would among equal bytes.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    std::string text = base64_encode(big);
    // Each started group of three bytes gives four characters: 3145735 bytes make 1048579 groups,
    // thus 4194316 characters.
    EXPECT_EQ(text.size(), (big.size() + 2) / 3 * 4);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(base64_decode(text), big);
}

TEST_F(ScreenTest, PlaywrightInfoIsTheFixedNote) {
    auto r = run("playwright_info", &cmd_playwright_info);
    ASSERT_TRUE(r.ok()) << r.text();
    // `rfind` from position 0 tests for a prefix. It looks at the raw text because parsing would
    // hide the order of the keys and the spacing.
    EXPECT_EQ(r.text().rfind(R"({"available":true,"hint":"Playwright-Steuerung )", 0), 0u) << r.text();
    std::string hint = Json::parse(r.text())["hint"];
    const std::string middle =
        " Nutze die Tools mcp__plugin_playwright_playwright__browser_navigate, _click, _snapshot etc. im Chat. ";
    auto at = hint.find(middle);
    // Has to stop the test here, as the `substr` calls below need a real position.
    ASSERT_NE(at, std::string::npos) << hint;
    std::string first = hint.substr(0, at), last = hint.substr(at + middle.size());
    EXPECT_NE(first.find("MCP-Server"), std::string::npos) << first;
    EXPECT_EQ(first.back(), '.');
    EXPECT_NE(last.find("Login"), std::string::npos) << last;
    EXPECT_EQ(last.back(), '.');
    // The final full stop has no space after it, so a ". " found here would mean a further
    // sentence.
    EXPECT_EQ(last.find(". "), std::string::npos) << "one sentence after the fixed one";
}

}  // namespace
}  // namespace velmora::testing
