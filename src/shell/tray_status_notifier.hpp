// The desktop tray icon: a StatusNotifierItem of our own on the session bus, with its menu served
// by TrayDbusMenu.
#pragma once

#include "core/platform.hpp"

#include <memory>

namespace velmora {

// Hosts call Activate on a left click (reported to the icon handler as a released left click),
// SecondaryActivate on a middle click and ContextMenu when they cannot show the menu themselves
// (reported as released middle and right clicks); they open the menu from the item's Menu object on
// their menu gesture. The item registers with org.kde.StatusNotifierWatcher whenever a watcher
// appears, also one that appears later (a panel restarted). Without a session bus or a watcher the
// program runs without an icon.
std::unique_ptr<TrayBackend> make_status_notifier_tray();

}  // namespace velmora
