// The tray menu shown by this program itself, where a tray host asks for it (StatusNotifierItem
// `ContextMenu` with a screen position): the same items as the bus menu, handled alike.
#pragma once

#include "core/platform.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TrayPopupMenu {
public:
    using ItemHandler = std::function<void(const std::string& item_id)>;

    // Builds the menu (each item enabled, in the given order); nothing is shown yet. Main thread only.
    TrayPopupMenu(const std::vector<TrayMenuItem>& items, ItemHandler on_item);
    ~TrayPopupMenu();
    TrayPopupMenu(const TrayPopupMenu&) = delete;
    TrayPopupMenu& operator=(const TrayPopupMenu&) = delete;

    // Shows the menu at the screen position (x, y); a chosen item reaches the handler with its id.
    void show_at(int x, int y);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
