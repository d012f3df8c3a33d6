// Tray menu, tray icon and global hotkey handlers driven through recording fakes.
#include "app/hotkey_handlers.hpp"
#include "app/tray_handlers.hpp"
#include "app/desktop_fakes.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace testing_fakes;
using Ops = std::vector<std::string>;

TEST(TrayTest, SetupBuildsTheIconWithItsMenuAndPrintsItsLine) {
    RecordingTray tray;
    RecordingWindow window;
    ::testing::internal::CaptureStdout();
    Status s = setup_tray(tray, window, "app.velmora", "PNGDATA");
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(out, "🔲 Tray-Icon eingerichtet\n");
    EXPECT_EQ(tray.settings.title, "Velmora");
    EXPECT_EQ(tray.settings.tooltip, "Velmora");
    EXPECT_EQ(tray.settings.icon_png, "PNGDATA");
    std::vector<std::string> menu;
    for (const auto& item : tray.settings.menu) menu.push_back(item.id + "=" + item.text);
    EXPECT_EQ(menu, (Ops{"show=Fenster zeigen", "hide=Minimieren", "quit=Beenden"}));

    // The handlers given to the backend act on the window.
    tray.on_menu("hide");
    tray.on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, MouseButton::Left, MouseButtonState::Up});
    EXPECT_EQ(window.ops, (Ops{"hide", "show", "focus"}));
}

TEST(TrayTest, SetupFailuresAreReturnedWithoutTheLine) {
    RecordingWindow window;
    RecordingTray no_icon;
    ::testing::internal::CaptureStdout();
    Status missing = setup_tray(no_icon, window, "app.velmora", "");
    RecordingTray broken;
    broken.fail_with = "Tray-Icon konnte nicht erstellt werden";
    Status failed = setup_tray(broken, window, "app.velmora", "PNG");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Kein App-Icon konfiguriert");
    EXPECT_EQ(no_icon.creations, 0);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Tray-Icon konnte nicht erstellt werden");
}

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

TEST(TrayTest, OnlyAReleasedLeftClickShowsTheWindow) {
    using K = TrayIconEvent::Kind;
    struct Case {
        TrayIconEvent event;
        bool acts;
    };
    const Case cases[] = {
        {{K::Click, MouseButton::Left, MouseButtonState::Up}, true},
        {{K::Click, MouseButton::Left, MouseButtonState::Down}, false},
        {{K::Click, MouseButton::Right, MouseButtonState::Up}, false},
        {{K::Click, MouseButton::Middle, MouseButtonState::Up}, false},
        {{K::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
        {{K::Enter, MouseButton::Left, MouseButtonState::Up}, false},
        {{K::Move, MouseButton::Left, MouseButtonState::Up}, false},
        {{K::Leave, MouseButton::Left, MouseButtonState::Up}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        RecordingWindow window;
        on_tray_icon_event(window, cases[i].event);
        EXPECT_EQ(window.ops, cases[i].acts ? (Ops{"show", "focus"}) : (Ops{})) << "case " << i;
    }
    RecordingWindow gone;
    gone.exists = false;
    on_tray_icon_event(gone, {K::Click, MouseButton::Left, MouseButtonState::Up});
    EXPECT_EQ(gone.ops, Ops{});
}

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

TEST(HotkeyTest, PressBringsTheWindowForwardAndFocusesTheChatOnce) {
    RecordingHotkeys hotkeys;
    RecordingWindow window;
    RecordingEvents events;
    ::testing::internal::CaptureStdout();
    setup_hotkey(hotkeys, window, &events);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(hotkeys.handler);

    hotkeys.handler("Super+C", ShortcutState::Pressed);
    hotkeys.handler("Super+C", ShortcutState::Released);
    EXPECT_EQ(window.ops, (Ops{"show", "unminimize", "focus"}));
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].first, "focus-chat-input");
    EXPECT_EQ(events.events[0].second, "null");

    window.exists = false;
    window.ops.clear();
    hotkeys.handler("Super+C", ShortcutState::Pressed);
    EXPECT_EQ(window.ops, Ops{});
    EXPECT_EQ(events.events.size(), 1u);
}

}  // namespace
}  // namespace velmora
