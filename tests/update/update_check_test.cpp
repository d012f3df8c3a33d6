// The version check: the byte-wise newer test, the UpdateInfo of a manifest in both install modes,
// and the whole check against a local HTTPS registry (headers, status and manifest failures).
#include "update/update_check.hpp"

#include "http_test_support.hpp"
#include "registry_test_server.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using update_test::RegistryServer;
using update_test::ScopedEnv;

// Stands in for the running build in all checks here; whether a version counts as newer is judged
// against this text.
constexpr const char* kBuild = "20260427-1558";

// The whole check, waited for.
Result<UpdateInfo> check_now(const RegistryAccess& access, const std::optional<std::string>& ca_file, bool nix = false,
                             const HttpLimits& limits = {}) {
    // Created on the first check and shared by the later ones, so the tests in this binary run
    // their requests on one loop that lasts until the process ends.
    static auto loop = std::make_shared<HttpLoop>();
    update_test::Outcome<Result<UpdateInfo>> outcome;
    check_for_update(loop, access, ca_file, kBuild, nix, outcome.callback(), limits);
    // Throws after 60 seconds without an answer, so a lost callback fails the test instead of
    // hanging it. A late answer does no harm: the callback holds the shared state itself, not this
    // local object.
    return outcome.wait();
}

TEST(UpdateCheck, NewerVersionIsDecidedByteWise) {
    struct Case {
        const char* version;
        bool newer;
    };
    // "20260427-1600" wins at its eleventh byte, '6' against '5'; "20260427-1558-2" wins because
    // it continues after the whole of kBuild; "3" beats the leading '2'. Plain byte order alone
    // would also accept "v20270101-0000", the version with a trailing blank and the one with a
    // non-ASCII digit, so these cases pin that such text is refused however high it sorts.
    const Case cases[] = {
        {"20260428-0900", true},   {"20260427-1600", true},
        {"20260427-1558-2", true}, {"3", true},
        {"20260427-1558", false},  {"20260401-2359", false},
        {"2026.05.01", false},     {"v20270101-0000", false},
        {"20270101-0000 ", false}, {"", false},
        {"2027٠101-0000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.version, kBuild), c.newer) << c.version;
}

TEST(UpdateCheck, NixWrapperModeNeedsExactlyOne) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    const Case cases[] = {{"1", true},   {"true", false}, {"yes", false},
                          {"1 ", false}, {"", false},     {std::nullopt, false}};
    for (const auto& c : cases) {
        // Lives for one round only, so the previous value is back before the next case; nullopt
        // removes the variable, which is a different case from setting it to "".
        ScopedEnv env("VELMORA_NIX_WRAPPER", c.value);
        EXPECT_EQ(nix_wrapper_mode(), c.on) << c.value.value_or("(unset)");
    }
}

// Each file has its own hash, so a mixed-up pair shows in the result. Notes stay unset; tests take
// single fields away from this full set.
UpdateManifest manifest_with_all_files() {
    UpdateManifest m;
    m.version = "20260501-0800";
    m.filename = "velmora.AppImage";
    m.sha256 = "aa";
    m.binary_filename = "velmora-bin";
    m.binary_sha256 = "bb";
    m.bundle_filename = "bundle.tar.gz";
    m.bundle_sha256 = "cc";
    return m;
}

TEST(UpdateCheck, FileChoiceAndBundleFollowTheInstallMode) {
    const std::string folder = "https://r/api/packages/me/generic/velmora/latest/";
    auto normal = update_info_from_manifest(manifest_with_all_files(), folder, kBuild, false);
    // Comparing the whole text fixes the key order and that absent values are written as null, not
    // left out. The bundle stays null although the manifest names one, because this is not the Nix
    // mode.
    EXPECT_EQ(
        dump_json(to_json(normal)),
        R"({"available":true,"current_version":"20260427-1558","latest_version":"20260501-0800",)"
        R"("release_notes":null,"download_url":"https://r/api/packages/me/generic/velmora/latest/velmora.AppImage",)"
        R"("download_size":null,"sha256":"aa","bundle_url":null,"bundle_sha256":null})");

    auto nix = update_info_from_manifest(manifest_with_all_files(), folder, kBuild, true);
    EXPECT_EQ(nix.download_url, folder + "velmora-bin");
    EXPECT_EQ(nix.sha256, "bb");
    EXPECT_EQ(nix.bundle_url, folder + "bundle.tar.gz");
    EXPECT_EQ(nix.bundle_sha256, "cc");

    // The bundle is offered only with both name and hash. Losing the hash drops its URL too, while
    // the binary is still offered.
    auto half_bundle = manifest_with_all_files();
    half_bundle.bundle_sha256.reset();
    auto nix_no_bundle = update_info_from_manifest(half_bundle, folder, kBuild, true);
    EXPECT_FALSE(nix_no_bundle.bundle_url.has_value());
    EXPECT_FALSE(nix_no_bundle.bundle_sha256.has_value());
    EXPECT_EQ(nix_no_bundle.download_url, folder + "velmora-bin");
}

TEST(UpdateCheck, NixWrapperModeWithoutBinaryAnswersNotAvailable) {
    auto m = manifest_with_all_files();
    // The name alone remains, and a binary without a hash is not offered. The newer version is
    // still reported, but available is false and the hint replaces the manifest's own notes.
    m.binary_sha256.reset();
    m.notes = "neu";
    auto info = update_info_from_manifest(m, "https://r/f/", kBuild, true);
    EXPECT_EQ(dump_json(to_json(info)),
              R"({"available":false,"current_version":"20260427-1558","latest_version":"20260501-0800",)"
              R"("release_notes":"Update vorhanden, aber das Manifest enthält kein Binary für den Nix-Wrapper-Modus. )"
              R"(Bitte manuell neu bauen.","download_url":null,"download_size":null,"sha256":null,"bundle_url":null,)"
              R"("bundle_sha256":null})");
}

// The fields are registry, owner and token. The first two errors must name the variable to set;
// the third shows that a token is refused over plain http.
TEST(UpdateCheck, UnconfiguredRegistryIsAnError) {
    auto no_registry = check_now({"", "me", ""}, std::nullopt, false);
    ASSERT_FALSE(no_registry.ok());
    EXPECT_NE(no_registry.error().find("VELMORA_UPDATE_REGISTRY"), std::string::npos);
    auto no_owner = check_now({"https://r", "", ""}, std::nullopt, false);
    ASSERT_FALSE(no_owner.ok());
    EXPECT_NE(no_owner.error().find("VELMORA_UPDATE_OWNER"), std::string::npos);
    auto http_with_token = check_now({"http://r", "me", "secret"}, std::nullopt, false);
    ASSERT_FALSE(http_with_token.ok());
    EXPECT_EQ(http_with_token.error(), "Update-Registry muss https verwenden, wenn ein Token gesetzt ist");
}

// GoogleTest builds a new fixture for each test, so each has its own certificates, server process,
// routes and log.
class UpdateCheckServer : public ::testing::Test {
protected:
    static constexpr const char* kManifestPath = "/api/packages/me/generic/velmora/latest/update.json";
    RegistryServer server;

    Result<UpdateInfo> check(const std::string& token, bool nix = false) {
        // Hands over the test CA; without it the client rejects the server's certificate.
        return check_now({server.origin(), "me", token}, server.ca_file().string(), nix);
    }
};

TEST_F(UpdateCheckServer, ManifestRequestCarriesAuthorizationAndAccept) {
    // The version equals kBuild, so nothing is available, yet the file details are still filled
    // in. The unknown "channel" is ignored, and the blank and '?' in the name reach the URL
    // unescaped.
    server.set_routes({{kManifestPath,
                        {{"body", R"({"version":"20260427-1558","filename":"my build?.AppImage","sha256":"b",)"
                                  R"("bundle_filename":"x","bundle_sha256":"y","channel":"stable"})"}}}});
    auto info = check("s3cret");
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_FALSE(info->available);
    EXPECT_EQ(info->latest_version, kBuild);
    EXPECT_EQ(info->download_url, server.origin() + "/api/packages/me/generic/velmora/latest/my build?.AppImage");
    EXPECT_EQ(info->sha256, "b");
    EXPECT_FALSE(info->release_notes.has_value());
    EXPECT_FALSE(info->bundle_url.has_value());

    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["authorization"], "Basic bWU6czNjcmV0");  // me:s3cret
    EXPECT_EQ(log[0]["accept"], "application/json");

    ASSERT_TRUE(check("").ok());
    // The log still holds the first request, since only set_routes or clear_log empties it; the
    // last entry belongs to the check without a token.
    EXPECT_TRUE(server.requests().back()["authorization"].is_null());
}

TEST_F(UpdateCheckServer, FailuresNameStatusTokenFlagAndManifestCause) {
    server.set_routes({});
    auto missing = check("s3cret");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Update-Check fehlgeschlagen (HTTP 404 Not Found). Token konfiguriert: true");
    // The message may say whether a token is set, but must not contain it.
    EXPECT_EQ(missing.error().find("s3cret"), std::string::npos);
    auto missing_without_token = check("");
    EXPECT_EQ(missing_without_token.error(),
              "Update-Check fehlgeschlagen (HTTP 404 Not Found). Token konfiguriert: false");

    server.set_routes({{kManifestPath, {{"status", 401}, {"body", "nope"}}}});
    EXPECT_EQ(check("x").error(), "Update-Check fehlgeschlagen (HTTP 401 Unauthorized). Token konfiguriert: true");

    server.set_routes({{kManifestPath, {{"body", R"({"version":"1","filename":"a"})"}}}});
    auto invalid = check("x");
    ASSERT_FALSE(invalid.ok());
    // rfind with position 0 tests for a prefix, so the parser may add details after it.
    EXPECT_EQ(invalid.error().rfind("Manifest-JSON-Fehler: missing field `sha256`", 0), 0u) << invalid.error();

    // A body that breaks off counts as a manifest failure, not as a network one.
    server.set_routes(
        {{kManifestPath, {{"body", R"({"version":"1","filename":"a","sha256":"b"})"}, {"breakAfter", 10}}}});
    auto broken = check("x");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().rfind("Manifest-JSON-Fehler: ", 0), 0u) << broken.error();
}

TEST_F(UpdateCheckServer, UntrustedCertificateIsANetworkFailure) {
    auto info = check_now({server.origin(), "me", "x"}, std::nullopt, false);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().rfind("Update-Check fehlgeschlagen (Netzwerk): ", 0), 0u) << info.error();
    // The TLS handshake fails before any HTTP request is sent, so the token never leaves the
    // client.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateCheckServer, OversizedManifestFailsAndLongNotesAreCutVisibly) {
    // One byte over the cap, the smallest size that must fail.
    const std::string big(kMaxManifestBytes + 1, ' ');
    server.set_routes({{kManifestPath, {{"body", big}}}});
    auto announced = check("x");
    ASSERT_FALSE(announced.ok());
    EXPECT_EQ(announced.error(), "Manifest-JSON-Fehler: Manifest ist größer als 1 MiB — nicht gelesen");

    // Without an announced length the client can notice the excess only while reading; the message
    // must be the same.
    server.set_routes({{kManifestPath, {{"body", big}, {"noLength", true}}}});
    auto streamed = check("x");
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error(), "Manifest-JSON-Fehler: Manifest ist größer als 1 MiB — nicht gelesen");

    // Notes of 600 KB in a manifest under the cap: the dialog gets the first 16 KiB and a visible cut.
    std::string notes;
    while (notes.size() < 600000) notes += "Zeile äöü\n";
    server.set_routes(
        {{kManifestPath,
          {{"body",
            Json{{"version", "20990101-0000"}, {"filename", "a"}, {"sha256", "b"}, {"notes", notes}}.dump()}}}});
    auto info = check("x");
    ASSERT_TRUE(info.ok()) << info.error();
    ASSERT_TRUE(info->release_notes.has_value());
    const std::string marker = kNotesCutMarker;
    // Guards the subtractions below, which would wrap around if the notes were shorter than the
    // marker.
    ASSERT_GT(info->release_notes->size(), marker.size());
    EXPECT_LE(info->release_notes->size(), kMaxReleaseNotesBytes + marker.size());
    EXPECT_EQ(info->release_notes->substr(info->release_notes->size() - marker.size()), marker);
    // What precedes the marker must be an unchanged beginning of the original notes.
    EXPECT_EQ(notes.rfind(info->release_notes->substr(0, info->release_notes->size() - marker.size()), 0), 0u);
    EXPECT_EQ(capped_release_notes("kurz"), "kurz");
}

}  // namespace
}  // namespace velmora
