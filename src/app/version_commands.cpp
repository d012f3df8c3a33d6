// The build stamp command.
#include "app/version_commands.hpp"

namespace velmora {

Reply cmd_get_current_version(Call&) { return Reply::value(Json(BUILD_VERSION)); }

}  // namespace velmora
