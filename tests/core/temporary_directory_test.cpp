// The temporary directory: TMPDIR when it names something, "/tmp" when it is unset or empty, the
// same whether the value is handed in or read from the process environment.
#include "core/temporary_directory.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(TemporaryDirectoryTest, IsTmpdirOrTmpWhenUnsetOrEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "/tmp"},
        {"empty", "", "/tmp"},
        {"set", "/var/tmp/velmora scratch", "/var/tmp/velmora scratch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(temporary_directory(c.tmpdir), c.expected);

        testing::ScopedEnv env;
        if (c.tmpdir) env.set("TMPDIR", *c.tmpdir);
        else env.unset("TMPDIR");
        EXPECT_EQ(temporary_directory(), c.expected);
    }
}

}  // namespace
}  // namespace velmora
