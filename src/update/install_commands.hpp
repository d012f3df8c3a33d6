// The install commands of the self-updater: apply_update (new build in place, then restart),
// apply_bundle_update (the Nix-wrapper installation's dependency bundle) and take_restart_failure
// (why the last restart did not reach the new build).
#pragma once

#include "core/command.hpp"

namespace velmora {

// {updatePath}: never answers on success (the program restarts); an error text otherwise.
Reply cmd_apply_update(Call& call);
// {bundleUrl, expectedSha256?}: null, or an error text.
Reply cmd_apply_bundle_update(Call& call);
// No arguments: the text of a restart into a new build that failed just before this run (the old
// build started again), once; null afterwards and in every other run.
Reply cmd_take_restart_failure(Call& call);

}  // namespace velmora
