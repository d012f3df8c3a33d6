// XvfbState record to JSON.
#include "desktop/xvfb_state.hpp"

namespace velmora {

// Writes the display record as a JSON object; a missing pid becomes null, so its key is always
// present.
void to_json(OrderedJson& out, const XvfbRecord& record) {
    out = OrderedJson::object();
    out["running"] = record.running;
    out["display_num"] = record.display_num;
    out["pid"] = record.pid ? OrderedJson(*record.pid) : OrderedJson(nullptr);
    out["resolution"] = record.resolution;
}

}  // namespace velmora
