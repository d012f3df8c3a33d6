// The record of verified downloads: an entry is taken once, under its normalised path, with its
// digest in lower case.
#include "update/verified_downloads.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(VerifiedDownloads, EntryIsTakenOnceUnderItsNormalisedPath) {
    VerifiedDownloads record;
    record.record("/tmp/cache/./app/../app/build.AppImage", "ABCDEF");
    EXPECT_TRUE(record.contains("/tmp/cache/app/build.AppImage"));
    EXPECT_FALSE(record.take("/tmp/cache/app/other.AppImage").has_value());

    auto digest = record.take("/tmp/cache/app/build.AppImage");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, "abcdef");
    EXPECT_FALSE(record.take("/tmp/cache/app/build.AppImage").has_value());
}

TEST(VerifiedDownloads, LaterDownloadToTheSamePathReplacesTheDigest) {
    VerifiedDownloads record;
    record.record("/c/build", "aa");
    record.record("/c/build", "bb");
    EXPECT_EQ(record.take("/c/build").value_or(""), "bb");
    EXPECT_FALSE(record.contains("/c/build"));
}

}  // namespace
}  // namespace velmora
