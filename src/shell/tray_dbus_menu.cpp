// The tray menu on libdbusmenu-glib: one root item holding the menu items, served at an object
// path of the session bus; a host's "clicked" event on an item reaches the handler with its id.
#include "shell/tray_dbus_menu.hpp"

#include "core/glib_handles.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace velmora {

struct TrayDbusMenu::Impl {
    struct Slot {
        Impl* owner;
        std::string id;
    };

    ItemHandler on_item;
    GObjectPtr<DbusmenuMenuitem> root;
    GObjectPtr<DbusmenuServer> server;  // released before the root
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::pair<DbusmenuMenuitem*, gulong>> connections;

    static void on_activated(DbusmenuMenuitem*, guint /*timestamp*/, gpointer data) {
        auto* slot = static_cast<Slot*>(data);
        if (slot->owner->on_item) slot->owner->on_item(slot->id);
    }
};

TrayDbusMenu::TrayDbusMenu(const std::vector<TrayMenuItem>& items, ItemHandler on_item)
    : impl_(std::make_unique<Impl>()) {
    impl_->on_item = std::move(on_item);
    impl_->root.reset(dbusmenu_menuitem_new());
    for (const auto& item : items) {
        // The root takes a reference of its own; ours goes at the end of the turn.
        GObjectPtr<DbusmenuMenuitem> entry(dbusmenu_menuitem_new());
        dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
        dbusmenu_menuitem_property_set_bool(entry.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        impl_->slots.push_back(std::make_unique<Impl::Slot>(Impl::Slot{impl_.get(), item.id}));
        gulong handler = g_signal_connect(entry.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                          G_CALLBACK(&Impl::on_activated), impl_->slots.back().get());
        impl_->connections.emplace_back(entry.get(), handler);
        dbusmenu_menuitem_child_append(impl_->root.get(), entry.get());
    }
}

TrayDbusMenu::~TrayDbusMenu() {
    for (auto [entry, handler] : impl_->connections) g_signal_handler_disconnect(entry, handler);
    impl_->server.reset();
    impl_->root.reset();
}

void TrayDbusMenu::publish(const std::string& object_path) {
    if (impl_->server) return;
    impl_->server.reset(dbusmenu_server_new(object_path.c_str()));
    dbusmenu_server_set_root(impl_->server.get(), impl_->root.get());
}

}  // namespace velmora
