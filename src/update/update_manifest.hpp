// UpdateManifest: the registry's update.json (newest build, its files and their SHA-256 digests),
// read strictly: each known key at most once, the required ones present, every value a string
// (null counting as absent for the optional ones); unknown keys are ignored.
#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct UpdateManifest {
    std::string version;
    std::string filename;
    std::string sha256;
    std::optional<std::string> binary_filename;
    std::optional<std::string> binary_sha256;
    std::optional<std::string> bundle_filename;
    std::optional<std::string> bundle_sha256;
    std::optional<std::string> notes;
    std::optional<std::string> released_at;
};

// The manifest of a body, or the reader's message (e.g. "missing field `sha256` at line 1 column 40").
Result<UpdateManifest> parse_update_manifest(std::string_view body);

}  // namespace velmora
