// The strict update.json reader on the core JSON reader: the top-level object's known keys are
// checked here; every value is built by the generic builder and then assigned to its field.
#include "update/update_manifest.hpp"

#include "core/args.hpp"
#include "core/json_reader.hpp"
#include "core/utf8.hpp"

#include <array>

namespace velmora {

namespace {

enum Field { kVersion, kFilename, kSha256, kBinaryFilename, kBinarySha256, kBundleFilename, kBundleSha256, kNotes,
             kReleasedAt, kFieldCount, kOther = kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kNames = {
    "version", "filename", "sha256", "binary_filename", "binary_sha256", "bundle_filename", "bundle_sha256",
    "notes", "released_at"};

Field field_of(std::string_view key) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == key) return static_cast<Field>(i);
    return kOther;
}

bool required(Field f) { return f == kVersion || f == kFilename || f == kSha256; }

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

class ManifestReader final : public JsonEvents {
public:
    UpdateManifest manifest;

    JsonRefusal on_null() override { return value_done(nested_.on_null()); }
    JsonRefusal on_bool(bool v) override { return value_done(nested_.on_bool(v)); }
    JsonRefusal on_number(std::string_view text, JsonNumberValue v) override {
        return value_done(nested_.on_number(text, v));
    }
    JsonRefusal on_string(std::string& v) override { return value_done(nested_.on_string(v)); }

    JsonRefusal begin_object() override {
        if (depth_++ == 0) {
            in_manifest_ = true;
            return std::nullopt;
        }
        return nested_.begin_object();
    }
    JsonRefusal key(std::string& name) override {
        if (!(in_manifest_ && depth_ == 1)) return nested_.key(name);
        field_ = field_of(name);
        if (field_ != kOther && seen_[field_]) return "duplicate field `" + name + "`";
        return std::nullopt;
    }
    JsonRefusal end_object() override {
        if (--depth_ == 0 && in_manifest_) {
            for (std::size_t i = 0; i < kNames.size(); ++i)
                if (required(static_cast<Field>(i)) && !seen_[i])
                    return "missing field `" + std::string(kNames[i]) + "`";
            return std::nullopt;
        }
        return value_done(nested_.end_object());
    }
    JsonRefusal begin_array() override {
        ++depth_;
        return nested_.begin_array();
    }
    JsonRefusal end_array() override {
        --depth_;
        return value_done(nested_.end_array());
    }

private:
    JsonRefusal value_done(JsonRefusal refusal) {
        if (refusal || !nested_.done()) return refusal;
        Json v = nested_.take();
        if (!in_manifest_) return invalid_type(v, "struct UpdateManifest");
        if (field_ == kOther) return std::nullopt;
        seen_[field_] = true;
        return assign(field_, std::move(v));
    }

    JsonRefusal assign(Field f, Json v) {
        if (required(f)) {
            if (!v.is_string()) return invalid_type(v, "a string");
            std::string* slot = f == kVersion ? &manifest.version : f == kFilename ? &manifest.filename : &manifest.sha256;
            *slot = v.get<std::string>();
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
        if (v.is_null()) return std::nullopt;
        if (!v.is_string()) return invalid_type(v, "a string");
        *slot = v.get<std::string>();
        return std::nullopt;
    }

    JsonValueBuilder nested_;
    std::size_t depth_ = 0;
    bool in_manifest_ = false;
    Field field_ = kOther;
    std::array<bool, kFieldCount> seen_{};
};

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view body) {
    if (!unicode::is_valid_utf8(body)) return Err{"stream did not contain valid UTF-8"};
    ManifestReader reader;
    if (auto error = read_json(body, reader)) return Err{*error};
    return std::move(reader.manifest);
}

}  // namespace velmora
