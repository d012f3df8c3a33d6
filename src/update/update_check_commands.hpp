// Command adapters of the version check and the build download.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_check_for_update(Call& call);
Reply cmd_download_update(Call& call);

}  // namespace velmora
