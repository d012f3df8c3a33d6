// The tray icon's menu as a com.canonical.dbusmenu object on the session bus (libdbusmenu-glib's
// server): hosts read its layout and send the clicked item back as an event.
#pragma once

#include "core/platform.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TrayDbusMenu {
public:
    using ItemHandler = std::function<void(const std::string& item_id)>;

    // Builds the items (each enabled, in the given order); nothing is on the bus yet.
    TrayDbusMenu(const std::vector<TrayMenuItem>& items, ItemHandler on_item);
    ~TrayDbusMenu();
    TrayDbusMenu(const TrayDbusMenu&) = delete;
    TrayDbusMenu& operator=(const TrayDbusMenu&) = delete;

    // Publishes the menu at `object_path` on the session bus; the handler then runs on the main
    // thread for every item a host reports as clicked. Main thread only.
    void publish(const std::string& object_path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
