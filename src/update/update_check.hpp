// check_for_update: fetches the registry's update.json, compares its version byte-wise with the
// running build and answers the UpdateInfo the update dialog works from (addresses, digests and,
// in Nix-wrapper mode, the dependency bundle).
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "update/http_client.hpp"
#include "update/update_manifest.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct UpdateInfo {
    bool available = false;
    std::string current_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> release_notes;
    std::optional<std::string> download_url;
    std::optional<std::string> sha256;
    std::optional<std::string> bundle_url;
    std::optional<std::string> bundle_sha256;
};

// The reply object, keys in their fixed order (download_size always null).
OrderedJson to_json(const UpdateInfo& info);

// True only when VELMORA_NIX_WRAPPER is exactly "1".
bool nix_wrapper_mode();

// True when `candidate` is a non-empty run of ASCII digits and '-' that sorts after `current`
// byte by byte (a longer text with the same beginning sorts after).
bool is_newer_version(std::string_view candidate, std::string_view current);

// "{base}/api/packages/{owner}/generic/velmora/latest/"; fails when the registry or the owner is
// not configured.
Result<std::string> registry_folder_url(const RegistryAccess& access);

// The UpdateInfo of a manifest (steps after the fetch: newer test, file choice, bundle).
UpdateInfo update_info_from_manifest(const UpdateManifest& manifest, const std::string& folder_url,
                                     const std::string& current_version, bool nix_wrapper);

// The largest update.json read: a manifest names a few files; anything bigger is refused unread.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1024} * 1024;
// Release notes longer than this (in bytes of UTF-8) reach the dialog cut at a character boundary,
// followed by kNotesCutMarker, so the cut is visible.
inline constexpr std::size_t kMaxReleaseNotesBytes = std::size_t{16} * 1024;
inline constexpr const char* kNotesCutMarker = "\n… (Versionshinweise gekürzt)";

// `notes` at most kMaxReleaseNotesBytes long (plus the marker when cut).
std::string capped_release_notes(std::string notes);

using UpdateCheckDone = std::function<void(Result<UpdateInfo>)>;

// The whole check against the registry on `loop`; `done` is called once, on the loop thread (or at
// once on the calling thread when the check cannot start).
void check_for_update(const std::shared_ptr<HttpLoop>& loop, const RegistryAccess& access,
                      const std::optional<std::string>& ca_file, const std::string& current_version, bool nix_wrapper,
                      UpdateCheckDone done, const HttpLimits& limits = {});

}  // namespace velmora
