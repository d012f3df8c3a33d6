// The MCP server list the daemon is told about: read from ~/.claude.json (member `mcpServers`)
// and sent whole as "set-mcp-servers" on every "ready".
#include "bridge/bridge.hpp"
#include "bridge/daemon.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace velmora::bridge {

// Loads ~/.claude.json whole, parses it and passes the value of mcpServers on to the daemon. Each
// send starts with a new read, so no list is kept between calls. A failed read or parse ends the
// send with its error text. A missing file, a missing member or a root that is not an object gives
// an empty object, which leads to a log line and no message.
Result<Json> read_mcp_servers() {
    const char* home = std::getenv("HOME");
    if (!home || !is_valid_utf8(home)) return Err{"HOME nicht gesetzt"};
    std::filesystem::path file = std::filesystem::path(home) / ".claude.json";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return Json::object();

    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err{"~/.claude.json lesen fehlgeschlagen: " + os_error_text(errno)};
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close() may overwrite it before the text is built.
            int e = errno;
            ::close(fd);
            return Err{"~/.claude.json lesen fehlgeschlagen: " + os_error_text(e)};
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) return Err{"~/.claude.json lesen fehlgeschlagen: stream did not contain valid UTF-8"};

    auto parsed = parse_json_document(text);
    if (auto* err = std::get_if<std::string>(&parsed)) return Err{"~/.claude.json parsen fehlgeschlagen: " + *err};
    const Json& root = std::get<Json>(parsed);
    if (root.is_object()) {
        // The value is returned whatever its type, so the sender has to check for an object
        // itself.
        if (auto it = root.find("mcpServers"); it != root.end()) return *it;
    }
    return Json::object();
}

Status send_mcp_servers(ClaudeState& state) {
    auto servers = read_mcp_servers();
    if (!servers) return Err{servers.error()};
    const Json& value = servers.value();
    if (value.is_object() && !value.empty()) {
        std::string names;
        // The separator goes before every name but the first: keys a and b give "a, b".
        for (auto it = value.begin(); it != value.end(); ++it) names += (names.empty() ? "" : ", ") + it.key();
        state.log("🔌 MCP-Hub: " + std::to_string(value.size()) + " Server gefunden: " + names);
        auto sent = send_bridge_object(state, "set-mcp-servers", Json{{"servers", value}});
        if (!sent) return Err{sent.error()};
        return ok_status();
    }
    state.log("ℹ️ Keine MCP-Server in ~/.claude.json konfiguriert");
    return ok_status();
}

}  // namespace velmora::bridge
