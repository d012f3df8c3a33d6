// The bundle update of a Nix-wrapper installation: the dependency bundle (a gzip-compressed tar of
// a Node.js package) downloaded and verified, its listing checked, unpacked over the bundle
// directory with tar and its production dependencies installed with `npm ci --omit=dev`.
#pragma once

#include "core/events.hpp"
#include "core/process_runner.hpp"
#include "core/result.hpp"
#include "update/update_install.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

struct BundleUpdateRequest {
    std::string bundle_url;
    std::optional<std::string> expected_sha256;
};

// A child's end as bundle messages show it: "exit status: {n}", or "signal: {n} ({NAME})" for a
// killed child ("signal: {n}" when the signal has no name).
std::string bundle_exit_text(const ExitStatus& status);

// The environment entries tar and npm never see: the registry token and the database password.
const std::vector<std::string>& secrets_kept_from_children();

// The whole update; `events` receives the stages as `bundle-progress` (may be null). Outside
// Nix-wrapper mode nothing happens and it succeeds. HOME, TMPDIR and VELMORA_NIX_WRAPPER come from
// `env`; the registry account from the process environment.
Status update_bundle(const BundleUpdateRequest& request, EventSink* events, const EnvReader& env);

}  // namespace velmora
