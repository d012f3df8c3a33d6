// D-Bus through `dbus-send`: the well-known names on the session or system bus, and one method call
// with its names checked first. Every value is one argv entry; nothing is parsed by a shell.
#pragma once

#include "core/app_context.hpp"
#include "core/result.hpp"
#include "desktop/command_output.hpp"
#include "desktop/desktop_child.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::desktop {

// The bus names of a printed ListNames reply, in reply order: the text between the quotes of each
// trimmed line of the form `string "…"`, unique connection names (":1.42") left out.
std::vector<std::string> list_dbus_names(std::string_view reply);

// The well-known names on the session bus (or the system bus), sorted byte-wise, without repeats;
// `done` runs on a pool worker once dbus-send has ended (at most kDesktopToolTimeout).
void dbus_list_services(AppContext& app, bool session, Done<std::vector<std::string>> done);

struct DbusCallRequest {
    std::string service;
    std::string path;
    std::string method;
    std::vector<std::string> args;  // dbus-send's typed notation ("string:x"), passed unchanged
    bool session = true;
};

// The error text for the first name that holds a character other than a Unicode letter or digit
// and the few separators each name allows, or a path or method that starts with "-" (dbus-send
// would read it as an option); then for the first typed argument holding a NUL character. None
// when everything passes (an empty name passes).
std::optional<std::string> dbus_name_error(const DbusCallRequest& request);

// The printed reply (or dbus-send's complaint, with success false) of one method call.
void dbus_call(AppContext& app, const DbusCallRequest& request, Done<CommandOutput> done);

}  // namespace velmora::desktop
