// The version check: manifest request, status and body handling, and the UpdateInfo it leads to.
#include "update/update_check.hpp"

#include "core/env.hpp"
#include "update/http_status_reason.hpp"

namespace velmora {

namespace {

// Fetches the registry's manifest, turns it into an UpdateInfo and renders that as JSON.
// check_for_update builds the folder address and the client, then starts a request whose body a
// ManifestSink gathers. The completion handler shares that sink, sorts failures into network, HTTP
// status and manifest errors, and passes a parsed manifest to update_info_from_manifest.
// Configuration errors reach the callback before any request is made.
constexpr const char* kNoNixBinary =
    "Update vorhanden, aber das Manifest enthält kein Binary für den Nix-Wrapper-Modus. Bitte manuell neu bauen.";

const std::string kTooLarge = "Manifest ist größer als 1 MiB — nicht gelesen";

// Collects the body of a 2xx answer up to kMaxManifestBytes; any other status stops the transfer at
// the head, and so does a body that is or becomes too large.
class ManifestSink final : public HttpBodySink {
public:
    // Stays 0 until a head arrives, which is outside 200 to 299, so an answer without a head is
    // never parsed as a manifest.
    long status = 0;
    std::string body;

    Status on_head(const HttpHead& head) override {
        status = head.status;
        // The word "status" is only a stop signal: the completion handler tests the same range and
        // words the HTTP error from the stored number.
        if (status < 200 || status > 299) return Err{"status"};
        if (head.content_length && *head.content_length > kMaxManifestBytes) return Err{kTooLarge};
        return ok_status();
    }
    Status on_piece(std::string_view piece) override {
        // Checking before appending keeps the body within the limit, so the subtraction cannot
        // wrap. With 1048000 bytes held, a piece of 576 still fits and one of 577 is refused.
        if (piece.size() > kMaxManifestBytes - body.size()) return Err{kTooLarge};
        body.append(piece);
        return ok_status();
    }
};

}  // namespace

OrderedJson to_json(const UpdateInfo& info) {
    // An absent value becomes null rather than a missing key, so the object has the same keys for
    // every result.
    auto text = [](const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); };
    OrderedJson j = OrderedJson::object();
    j["available"] = info.available;
    j["current_version"] = info.current_version;
    j["latest_version"] = text(info.latest_version);
    j["release_notes"] = text(info.release_notes);
    j["download_url"] = text(info.download_url);
    j["download_size"] = nullptr;
    j["sha256"] = text(info.sha256);
    j["bundle_url"] = text(info.bundle_url);
    j["bundle_sha256"] = text(info.bundle_sha256);
    return j;
}

bool nix_wrapper_mode() { return process_env_value("VELMORA_NIX_WRAPPER") == std::optional<std::string>("1"); }

// Letters sort after digits, so without the character test a candidate such as "dev" would count
// as newer than any date stamp. "20260427-1601" beats "20260427-1558" at the first differing
// digit, 6 against 5; equal stamps are not newer.
bool is_newer_version(std::string_view candidate, std::string_view current) {
    if (candidate.empty()) return false;
    for (char c : candidate)
        if (!((c >= '0' && c <= '9') || c == '-')) return false;
    // string_view compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
    return candidate.compare(current) > 0;
}

Result<std::string> registry_folder_url(const RegistryAccess& access) {
    if (access.base_url.empty())
        return Err{"Update-Registry nicht konfiguriert: VELMORA_UPDATE_REGISTRY ist nicht gesetzt"};
    if (access.owner.empty()) return Err{"Update-Registry nicht konfiguriert: VELMORA_UPDATE_OWNER ist nicht gesetzt"};
    // The trailing slash lets callers append a bare file name.
    return access.base_url + "/api/packages/" + access.owner + "/generic/velmora/latest/";
}

UpdateInfo update_info_from_manifest(const UpdateManifest& manifest, const std::string& folder_url,
                                     const std::string& current_version, bool nix_wrapper) {
    UpdateInfo info;
    info.current_version = current_version;
    info.latest_version = manifest.version;
    // Returning here leaves available false and the addresses unset, while latest_version still
    // names the new build. It also makes the two dereferences in the Nix branch below valid.
    if (nix_wrapper && (!manifest.binary_filename || !manifest.binary_sha256)) {
        info.release_notes = kNoNixBinary;
        return info;
    }
    info.available = is_newer_version(manifest.version, current_version);
    if (manifest.notes) info.release_notes = capped_release_notes(*manifest.notes);
    if (nix_wrapper) {
        info.download_url = folder_url + *manifest.binary_filename;
        info.sha256 = *manifest.binary_sha256;
        // Address and digest are set together or not at all, so a bundle is never offered without
        // its digest.
        if (manifest.bundle_filename && manifest.bundle_sha256) {
            info.bundle_url = folder_url + *manifest.bundle_filename;
            info.bundle_sha256 = *manifest.bundle_sha256;
        }
    } else {
        info.download_url = folder_url + manifest.filename;
        info.sha256 = manifest.sha256;
    }
    return info;
}

std::string capped_release_notes(std::string notes) {
    if (notes.size() <= kMaxReleaseNotesBytes) return notes;
    // notes[cut] is the first byte to be dropped, and it exists because the text is longer than
    // the limit. If a two-byte character occupies bytes 16383 and 16384, the byte at 16384 is a
    // continuation, cut moves to 16383 and the whole character goes.
    std::size_t cut = kMaxReleaseNotesBytes;
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(notes[cut]) & 0xC0) == 0x80) --cut;
    notes.resize(cut);
    return notes + kNotesCutMarker;
}

void check_for_update(const std::shared_ptr<HttpLoop>& loop, const RegistryAccess& access,
                      const std::optional<std::string>& ca_file, const std::string& current_version, bool nix_wrapper,
                      UpdateCheckDone done, const HttpLimits& limits) {
    auto folder = registry_folder_url(access);
    if (!folder) return done(std::move(folder).take_error());
    auto client = RegistryHttpClient::create(access, ca_file);
    if (!client) return done(std::move(client).take_error());
    client->set_limits(limits);

    const std::string manifest_url = *folder + "update.json";
    // Asked before the request and captured by value; it only feeds the wording of an HTTP error.
    const bool sent = client->sends_authorization_to(manifest_url);
    auto sink = std::make_shared<ManifestSink>();
    client->get(loop, manifest_url, sink, {{{"Accept", "application/json"}}},
                [sink, sent, folder = *folder, current_version, nix_wrapper,
                 done = std::move(done)](std::optional<HttpFailure> failure) {
                    // The order of these tests matters. Network failures come first because the
                    // status may still be 0 then. The status comes next because a refused head,
                    // say a 404, also ends the transfer early and should be reported as "404 Not
                    // Found", not as a manifest error.
                    if (failure && (failure->kind == HttpFailure::request || failure->kind == HttpFailure::cancelled))
                        return done(Err{"Update-Check fehlgeschlagen (Netzwerk): " + failure->cause});
                    if (sink->status < 200 || sink->status > 299)
                        return done(Err{"Update-Check fehlgeschlagen (HTTP " + status_with_reason(sink->status) +
                                        "). Token konfiguriert: " + (sent ? "true" : "false")});
                    // The status is 2xx from here on, so an oversized body, for example, ends up
                    // here with the sink's own text as the cause.
                    if (failure) return done(Err{"Manifest-JSON-Fehler: " + failure->cause});
                    auto manifest = parse_update_manifest(sink->body);
                    if (!manifest) return done(Err{"Manifest-JSON-Fehler: " + manifest.error()});
                    done(update_info_from_manifest(*manifest, folder, current_version, nix_wrapper));
                });
}

}  // namespace velmora
