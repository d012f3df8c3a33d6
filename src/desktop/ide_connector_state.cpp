// IdeConnector state; see ide_connector_state.hpp.
#include "desktop/ide_connector_state.hpp"

namespace velmora {

OrderedJson IdeConnectorData::status_json() const {
    OrderedJson j;
    j["connected"] = connected;
    j["port"] = port;
    j["last_error"] = last_error ? OrderedJson(*last_error) : OrderedJson(nullptr);
    return j;
}

}  // namespace velmora
