// Where the audio-only permission rule is put, and what it answers, against a recording shell.
#include "shell/web_permissions.hpp"
#include "support/null_shell_control.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

// Checks where the audio rule is installed and what it answers without starting a web engine. The
// shell stores each policy under its window label, so a test can fetch the rule and ask it about
// one kind of permission at a time. Connecting depends on an open main window and prints a line,
// while attaching to a given label prints nothing.
class RecordingShell : public NullShellControl {
public:
    bool main_open = true;
    std::map<std::string, std::function<bool(PermissionKind)>> policies;

    void set_permission_policy(std::string_view label, std::function<bool(PermissionKind)> p) override {
        policies[std::string(label)] = std::move(p);
    }
    bool has_window(std::string_view label) const override { return main_open && label == "main"; }
};

TEST(PermissionRuleTest, MainGetsTheRuleWithOneLineAndTheDetachedChatSilently) {
    RecordingShell shell;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(connect_permission_handler(shell));
    attach_audio_permission_handler(shell, "chat-detached");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🎤 WebKit Permission-Handler registriert\n");
    ASSERT_EQ(shell.policies.size(), 2u);

    // Output is captured anew for each label: two refusals and one grant have to leave exactly one
    // line.
    for (const char* label : {"main", "chat-detached"}) {
        auto& rule = shell.policies.at(label);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(rule(PermissionKind::Video)) << label;
        EXPECT_FALSE(rule(PermissionKind::Other)) << label;
        EXPECT_TRUE(rule(PermissionKind::Audio)) << label;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🎤 WebKit Permission-Request → erlaubt\n") << label;
    }
}

TEST(PermissionRuleTest, WithoutMainWindowTheStepIsSkippedSilently) {
    RecordingShell shell;
    // has_window now answers false for "main" too, so connecting returns false and stores no
    // policy.
    shell.main_open = false;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(connect_permission_handler(shell));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(shell.policies.empty());
}

}  // namespace
}  // namespace velmora
