// The fixed browser-control note.
#include "desktop/playwright_info.hpp"

namespace velmora {

// Supplies a constant note and its JSON form: the note depends on no setting or probe, and the
// writer replaces whatever the output held before with a fresh object, so no older keys survive.
void to_json(OrderedJson& out, const PlaywrightInfo& info) {
    out = OrderedJson::object();
    out["available"] = info.available;
    out["hint"] = info.hint;
}

PlaywrightInfo playwright_info() {
    return {true,
            "Playwright-Steuerung läuft über den Playwright-MCP-Server des Agenten, nicht über diese App. "
            "Nutze die Tools mcp__plugin_playwright_playwright__browser_navigate, _click, _snapshot etc. im Chat. "
            "Für die Automatisierung einer bestimmten externen Web-Anwendung die Login-Sitzung einmal über den "
            "Playwright-MCP-Server speichern."};
}

}  // namespace velmora
