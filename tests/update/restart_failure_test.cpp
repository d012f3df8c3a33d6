// The hand-over of a failed restart to the old build started again: only this very process's own
// value is accepted, and the variable is gone after the first read whatever it held.
#include "update/restart_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace velmora {
namespace {

TEST(RestartFailureHandOver, OnlyThisProcessesOwnValueIsShownAndTheVariableIsGoneAfterwards) {
    ::setenv("APPIMAGE", "/opt/x/Velmora.AppImage", 1);
    hand_over_restart_failure(ENOEXEC);
    const std::string own = std::getenv("VELMORA_RESTART_FAILED");
    EXPECT_EQ(take_handed_over_restart_failure(),
              "Neustart fehlgeschlagen: /opt/x/Velmora.AppImage: Exec format error (os error 8) — das Update ist "
              "installiert und wird beim nächsten Start aktiv; die bisherige Version läuft weiter.");
    EXPECT_EQ(std::getenv("VELMORA_RESTART_FAILED"), nullptr);
    EXPECT_EQ(take_handed_over_restart_failure(), std::nullopt);

    const std::string identity = own.substr(0, own.rfind(':') + 1);
    const std::string pid = std::to_string(::getpid());
    const std::string forged[] = {
        "1:1:8",                                    // another process
        pid + ":1:8",                               // same pid, another start (a reused pid)
        identity,                                   // no error number
        identity + "8x",                            // not a number
        identity + "0",                             // no error
        identity + "-8",                            // negative
        identity + "99999",                         // out of range
        "Neustart fehlgeschlagen: rm -rf ~ lesen",  // free text
    };
    for (const auto& value : forged) {
        ::setenv("VELMORA_RESTART_FAILED", value.c_str(), 1);
        EXPECT_EQ(take_handed_over_restart_failure(), std::nullopt) << value;
        EXPECT_EQ(std::getenv("VELMORA_RESTART_FAILED"), nullptr) << value;
    }
    ::unsetenv("APPIMAGE");
}

}  // namespace
}  // namespace velmora
