// The process environment's lookups: unset, empty and invalid UTF-8 values, raw and checked.
#include "core/env.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora {
namespace {

// Each row sets or unsets one variable, then compares three readings: the raw value, the checked
// value, and the check applied to what an injected EnvLookup returns. An empty value reads as an
// empty string and not as nullopt, so a caller can tell it from an unset one.
TEST(ProcessEnv, RawAndUtf8Readings) {
    const char* name = "VELMORA_ENV_TEST_VALUE";
    const struct {
        const char* what;
        std::optional<std::string> set;
        std::optional<std::string> raw, utf8;
    } cases[] = {
        {"unset", std::nullopt, std::nullopt, std::nullopt},
        {"empty counts as set", "", "", ""},
        {"text", "Grüße /tmp", "Grüße /tmp", "Grüße /tmp"},
        {"invalid UTF-8 only raw", "a\xff\xfe", "a\xff\xfe", std::nullopt},
        {"a cut sequence only raw", "\xc3", "\xc3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        velmora::testing::ScopedEnv env;
        // nullopt in `set` stands for an unset variable. The explicit unset keeps a value from the
        // surrounding environment out of that row.
        if (c.set) {
            env.set(name, *c.set);
        } else {
            env.unset(name);
        }
        EXPECT_EQ(process_env_value(name), c.raw);
        EXPECT_EQ(process_env_utf8(name), c.utf8);
        // An injected lookup gets the same check.
        const EnvLookup injected = process_env_value;
        EXPECT_EQ(valid_utf8_or_none(injected(name)), c.utf8);
    }
}

}  // namespace
}  // namespace velmora
