// Command adapters of the build download.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_download_update(Call& call);
// No arguments: cancels the running build downloads; answers whether one ran.
Reply cmd_cancel_update_download(Call& call);

}  // namespace velmora
