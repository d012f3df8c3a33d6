// Tray set-up on the real tray backend; tray menu and global hotkey handlers on a recording main
// window and recording hotkeys.
#include "app/hotkey_handlers.hpp"
#include "app/tray_handlers.hpp"
#include "app/desktop_fakes.hpp"
#include "shell/default_icon.hpp"
#include "shell/tray_status_notifier.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace testing_fakes;
using Ops = std::vector<std::string>;

// The real tray backend; its life on the bus (registration, clicks, menu) is tested end to end
// in tests/e2e/tray.test.mjs against a private session bus.
TEST(TrayTest, SetupBuildsTheTrayFromTheDefaultIconAndPrintsItsLine) {
    auto tray = make_status_notifier_tray();
    RecordingWindow window;
    auto icon = default_icon_png();
    ::testing::internal::CaptureStdout();
    // The size is passed along because image data may contain zero bytes, where a string built
    // from the pointer alone would end.
    Status s =
        setup_tray(*tray, window, "app.velmora", std::string(reinterpret_cast<const char*>(icon.data()), icon.size()));
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(out, "🔲 Tray-Icon eingerichtet\n");
    // Set-up alone must not show, hide or focus the window.
    EXPECT_EQ(window.ops, Ops{});
    std::vector<std::string> menu;
    for (const auto& item : tray_menu_items()) menu.push_back(item.id + "=" + item.text);
    EXPECT_EQ(menu, (Ops{"show=Fenster zeigen", "hide=Minimieren", "quit=Beenden"}));
}

TEST(TrayTest, SetupFailuresAreReturnedWithoutTheLine) {
    RecordingWindow window;
    ::testing::internal::CaptureStdout();
    // An empty icon and one that cannot be decoded fail with different messages. For the second
    // only the prefix is compared, which leaves the detail after it open.
    Status missing = setup_tray(*make_status_notifier_tray(), window, "app.velmora", "");
    Status broken = setup_tray(*make_status_notifier_tray(), window, "app.velmora", "PNG, but not an image");
    // The capture ends before the ASSERTs, so a failing one cannot leave standard output
    // redirected.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Kein App-Icon konfiguriert");
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().starts_with("Icon-Bild konnte nicht erstellt werden: ")) << broken.error();
}

// Without a main window, show and hide do nothing, but quit still ends the program. An unknown id
// is ignored.
TEST(TrayTest, MenuItemsActOnTheMainWindowOrEndTheProgram) {
    struct Case {
        const char* id;
        bool window_exists;
        Ops ops;
    };
    const Case cases[] = {
        {"show", true, {"show", "focus"}},
        {"hide", true, {"hide"}},
        {"quit", true, {"exit:0"}},
        {"unknown", true, {}},
        {"show", false, {}},
        {"hide", false, {}},
        {"quit", false, {"exit:0"}},
    };
    for (const auto& c : cases) {
        RecordingWindow window;
        window.exists = c.window_exists;
        on_tray_menu_event(window, c.id);
        EXPECT_EQ(window.ops, c.ops) << c.id << " exists=" << c.window_exists;
    }
}

// The line is printed even when registration is refused, so it shows that set-up ran, not that the
// hotkey works. The recorded "Super+C" proves the attempt was made in both rounds.
TEST(HotkeyTest, SetupRegistersSuperCAndPrintsTheLineEvenWhenRefused) {
    for (bool refuse : {false, true}) {
        RecordingHotkeys hotkeys;
        hotkeys.refuse = refuse;
        RecordingWindow window;
        RecordingEvents events;
        ::testing::internal::CaptureStdout();
        setup_hotkey(hotkeys, window, &events);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "⌨️ Global Hotkey registriert: Super+C\n");
        EXPECT_EQ(hotkeys.registered, Ops{"Super+C"});
    }
}

// One keystroke arrives as a press and a release. Only the press may act, or the chat would be
// focused twice.
TEST(HotkeyTest, PressBringsTheWindowForwardAndFocusesTheChatOnce) {
    RecordingHotkeys hotkeys;
    RecordingWindow window;
    RecordingEvents events;
    ::testing::internal::CaptureStdout();
    // The output is captured only to keep the set-up line out of the test log; its text is checked
    // in the test above.
    setup_hotkey(hotkeys, window, &events);
    ::testing::internal::GetCapturedStdout();
    // Stops here if set-up stored no handler, since the calls below need one.
    ASSERT_TRUE(hotkeys.handler);

    hotkeys.handler("Super+C", ShortcutState::Pressed);
    hotkeys.handler("Super+C", ShortcutState::Released);
    EXPECT_EQ(window.ops, (Ops{"show", "unminimize", "focus"}));
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].first, "focus-chat-input");
    // The event carries no data, which is recorded as the JSON text null.
    EXPECT_EQ(events.events[0].second, "null");

    // With the window gone, a press neither touches it nor sends an event, so the count stays at
    // the one from the first press.
    window.exists = false;
    window.ops.clear();
    hotkeys.handler("Super+C", ShortcutState::Pressed);
    EXPECT_EQ(window.ops, Ops{});
    EXPECT_EQ(events.events.size(), 1u);
}

}  // namespace
}  // namespace velmora
