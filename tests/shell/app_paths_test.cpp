// Data and cache directories derived from the application identifier and the XDG variables.
#include "shell/app_paths.hpp"
#include "shell/app_uri.hpp"
#include "support/env_of.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

using velmora::testing::env_of;

// env is the whole environment the functions get to see; data and cache are the full paths
// expected from it, and what names the row in failure messages.
struct DirCase {
    const char* what;
    std::map<std::string, std::string> env;
    const char* data;
    const char* cache;
};

TEST(AppPaths, FollowXdgVariablesElseHome) {
    // A variable counts when it holds an absolute path. Unset, empty and relative values all fall
    // back to HOME: with XDG_DATA_HOME=rel the data directory is still
    // /home/u/.local/share/de.velmora.app.
    const DirCase cases[] = {
        {"xdg set",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "/x/cache"}},
         "/x/data/de.velmora.app",
         "/x/cache/de.velmora.app"},
        {"xdg unset", {{"HOME", "/home/u"}}, "/home/u/.local/share/de.velmora.app", "/home/u/.cache/de.velmora.app"},
        {"xdg empty",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}},
         "/home/u/.local/share/de.velmora.app",
         "/home/u/.cache/de.velmora.app"},
        {"xdg relative is ignored",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", "rel"}},
         "/home/u/.local/share/de.velmora.app",
         "/home/u/.cache/de.velmora.app"},
    };
    for (const auto& c : cases) {
        auto data = app_data_dir(env_of(c.env));
        auto cache = app_cache_dir(env_of(c.env));
        // ASSERT rather than EXPECT, since the results are dereferenced below.
        ASSERT_TRUE(data.ok()) << c.what;
        ASSERT_TRUE(cache.ok()) << c.what;
        EXPECT_EQ(data->string(), c.data) << c.what;
        EXPECT_EQ(cache->string(), c.cache) << c.what;
    }
}

// The home directory found this way depends on the account running the test, so the last path
// component and absoluteness are checked instead of a full path.
TEST(AppPaths, WithoutHomeVariableUsesThePasswordDatabase) {
    auto data = app_data_dir(env_of({}));
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data->filename(), "de.velmora.app");
    EXPECT_TRUE(data->is_absolute());
}

TEST(AppUri, OnlyOurOriginCounts) {
    const std::pair<const char*, bool> cases[] = {
        {"velmora://app/", true},
        {"velmora://app/index.html", true},
        {"velmora://app/chat-window?x=1", true},
        {"velmora://app#top", true},
        {"velmora://app", true},
        {"velmora://appx/", false},
        {"velmora://app.evil.com/", false},
        {"velmora://app@evil.com/", false},
        {"velmora://other/", false},
        {"https://app/", false},
        {"about:blank", false},
        {"data:text/html,velmora://app/", false},
        {"", false},
    };
    for (auto [uri, ours] : cases) EXPECT_EQ(is_app_uri(uri), ours) << uri;
    EXPECT_EQ(app_page_uri("/"), "velmora://app/");
    EXPECT_EQ(app_page_uri("/chat-window"), "velmora://app/chat-window");
    EXPECT_TRUE(is_app_uri(app_page_uri("presentation")));
}

// A window may only ever show its own route: the route of a URI decides what counts as leaving it.
TEST(AppUri, RouteOfAUriIgnoresQueryFragmentAndTrailingSlash) {
    // A foreign origin gives an empty route, which differs from every real one, "/" included; a
    // foreign page with the path /presentation therefore cannot pass for ours.
    const std::pair<const char*, const char*> cases[] = {
        {"velmora://app", "/"},
        {"velmora://app/", "/"},
        {"velmora://app/index.html", "/"},
        {"velmora://app/?x=1#top", "/"},
        {"velmora://app/presentation", "/presentation"},
        {"velmora://app/presentation/", "/presentation"},
        {"velmora://app/presentation#slide", "/presentation"},
        {"velmora://app/chat-window?reload=1", "/chat-window"},
        {"velmora://app//", "/"},
        {"velmora://app.evil/presentation", ""},
        {"http://127.0.0.1/presentation", ""},
    };
    for (auto [uri, route] : cases) EXPECT_EQ(app_route(uri), route) << uri;
    EXPECT_NE(app_route("velmora://app/"), app_route("velmora://app/chat-window"));
}

}  // namespace
}  // namespace velmora
