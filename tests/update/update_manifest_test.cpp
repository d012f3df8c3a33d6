// The strict update.json reader: required and optional keys, nulls, duplicates, wrong types and
// ignored extra keys.
#include "update/update_manifest.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The keys come in no particular order, and channel nests an object with its own numeric version,
// which must neither replace the top-level one nor count as its duplicate.
TEST(UpdateManifest, ReadsEveryKnownKeyAndIgnoresOthers) {
    // In the raw string \n stays a JSON escape of two characters; the parser turns it into the
    // line break expected in notes.
    auto m = parse_update_manifest(R"({"size": 5, "channel": {"a": [1, {"version": 2}]},
        "sha256": "s", "filename": "f", "version": "20260501-0000", "binary_filename": "b",
        "binary_sha256": "bs", "bundle_filename": "bf", "bundle_sha256": null, "notes": "n\nx",
        "released_at": "2026-05-01"})");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->version, "20260501-0000");
    EXPECT_EQ(m->filename, "f");
    EXPECT_EQ(m->sha256, "s");
    EXPECT_EQ(m->binary_filename, "b");
    EXPECT_EQ(m->binary_sha256, "bs");
    EXPECT_EQ(m->bundle_filename, "bf");
    EXPECT_FALSE(m->bundle_sha256.has_value());  // null counts as absent
    EXPECT_EQ(m->notes, "n\nx");
}

TEST(UpdateManifest, InvalidManifestsNameTheCause) {
    struct Case {
        const char* body;
        const char* message;  // expected start of the error text
    };
    // A null notes still counts as a first occurrence, so a second one is a duplicate. A null
    // filename is a type error, because that key is required. The last body is an ordinary
    // literal, as a raw string would not turn \xff into a single byte.
    const Case cases[] = {
        {R"({"version": "1", "filename": "f"})", "missing field `sha256`"},
        {R"({"version": "1", "filename": "f", "sha256": "s", "version": "2"})", "duplicate field `version`"},
        {R"({"version": "1", "filename": "f", "sha256": "s", "notes": null, "notes": "x"})", "duplicate field `notes`"},
        {R"({"version": 20260501, "filename": "f", "sha256": "s"})",
         "invalid type: integer `20260501`, expected a string"},
        {R"({"version": "1", "filename": null, "sha256": "s"})", "invalid type: null, expected a string"},
        {R"({"version": "1", "filename": "f", "sha256": "s", "binary_sha256": true})",
         "invalid type: boolean `true`, expected a string"},
        {R"(["version"])", "invalid type: sequence, expected struct UpdateManifest"},
        {"<html>", "expected value"},
        {"{\"version\": \"\xff\"}", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto m = parse_update_manifest(c.body);
        // An assertion here ends the whole test, so error() is read only from a failed result.
        ASSERT_FALSE(m.ok());
        // rfind with position 0 can match only at the start, which makes this a prefix test; text
        // after the expected message is allowed.
        EXPECT_EQ(m.error().rfind(c.message, 0), 0u) << m.error();
    }
}

// Duplicates are refused for known keys only: x appears twice here and the manifest is still
// accepted.
TEST(UpdateManifest, ExtraKeysMayRepeat) {
    auto m = parse_update_manifest(R"({"x": 1, "x": 2, "version": "1", "filename": "f", "sha256": "s"})");
    EXPECT_TRUE(m.ok()) << m.error();
}

}  // namespace
}  // namespace velmora
