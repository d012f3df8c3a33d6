// D-Bus through `dbus-send`: the well-known names on the session or system bus, and one method call
// with its names checked first. Every value is one argv entry; nothing is parsed by a shell.
#pragma once

#include "core/result.hpp"
#include "desktop/command_output.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::desktop {

// The bus names of a printed ListNames reply, in reply order: the text between the quotes of each
// trimmed line of the form `string "…"`, unique connection names (":1.42") left out.
std::vector<std::string> list_dbus_names(std::string_view reply);

// The well-known names on the session bus (or the system bus), sorted byte-wise, without repeats.
Result<std::vector<std::string>> dbus_list_services(bool session);

struct DbusCallRequest {
    std::string service;
    std::string path;
    std::string method;
    std::vector<std::string> args;  // dbus-send's typed notation ("string:x"), passed unchanged
    bool session = true;
};

// The error text for the first name that holds a character other than a Unicode letter or digit
// and the few separators each name allows; none when all three pass (an empty name passes).
std::optional<std::string> dbus_name_error(const DbusCallRequest& request);

// The printed reply (or dbus-send's complaint, with success false) of one method call.
Result<CommandOutput> dbus_call(const DbusCallRequest& request);

}  // namespace velmora::desktop
