// The strict update.json reader: the manifest is read as a record whose known keys may each occur
// once; every value is checked and assigned to its field here.
#include "update/update_manifest.hpp"

#include "core/json_record_reader.hpp"
#include "core/utf8.hpp"

#include <array>

namespace velmora {

namespace {

// Turns the text of update.json into an UpdateManifest, or into an error in place of a partly
// filled one. parse_update_manifest checks the encoding, then gives read_json_record the key table
// and a callback; the reader passes back a field index with its value, and assign checks the type
// and moves the string into place. The enum values are those indices, so enum and table must keep
// the same order.
enum Field {
    kVersion,
    kFilename,
    kSha256,
    kBinaryFilename,
    kBinarySha256,
    kBundleFilename,
    kBundleSha256,
    kNotes,
    kReleasedAt,
    kFieldCount
};

// Entry N describes enumerator N: "sha256" stands third because kSha256 is 2. Swapping two rows
// here alone would store values in the wrong fields.
constexpr std::array<JsonRecordField, kFieldCount> kFields = {{{"version", true},
                                                               {"filename", true},
                                                               {"sha256", true},
                                                               {"binary_filename"},
                                                               {"binary_sha256"},
                                                               {"bundle_filename"},
                                                               {"bundle_sha256"},
                                                               {"notes"},
                                                               {"released_at"}}};

JsonRefusal assign(UpdateManifest& manifest, std::size_t field, Json v) {
    const auto f = static_cast<Field>(field);
    if (kFields[f].required) {
        if (!v.is_string()) return json_invalid_type(v, "a string");
        // Whatever is neither of the first two counts as the digest, so a fourth required key
        // would need its own branch here.
        std::string* slot = f == kVersion ? &manifest.version : f == kFilename ? &manifest.filename : &manifest.sha256;
        *slot = std::move(v.get_ref<std::string&>());
        return std::nullopt;
    }
    std::optional<std::string>* slot = nullptr;
    switch (f) {
        case kBinaryFilename: slot = &manifest.binary_filename; break;
        case kBinarySha256: slot = &manifest.binary_sha256; break;
        case kBundleFilename: slot = &manifest.bundle_filename; break;
        case kBundleSha256: slot = &manifest.bundle_sha256; break;
        case kNotes: slot = &manifest.notes; break;
        case kReleasedAt: slot = &manifest.released_at; break;
        default: return std::nullopt;
    }
    // Null is tested before the type, so "notes": null leaves the field empty while "notes": 5 is
    // refused.
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) return json_invalid_type(v, "a string");
    *slot = std::move(v.get_ref<std::string&>());
    return std::nullopt;
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view body) {
    if (!unicode::is_valid_utf8(body)) return Err{"stream did not contain valid UTF-8"};
    UpdateManifest manifest;
    auto error = read_json_record(body, kFields, "UpdateManifest",
                                  [&](std::size_t field, Json v) { return assign(manifest, field, std::move(v)); });
    if (error) return Err{*error};
    return manifest;
}

}  // namespace velmora
