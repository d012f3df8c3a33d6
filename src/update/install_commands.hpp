// The install commands of the self-updater: apply_update (new build in place, then restart) and
// apply_bundle_update (the Nix-wrapper installation's dependency bundle).
#pragma once

#include "core/command.hpp"

namespace velmora {

// {updatePath}: never answers on success (the program restarts); an error text otherwise.
Reply cmd_apply_update(Call& call);
// {bundleUrl, expectedSha256?}: null, or an error text.
Reply cmd_apply_bundle_update(Call& call);

}  // namespace velmora
