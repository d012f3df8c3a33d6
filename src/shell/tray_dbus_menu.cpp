// The tray menu on libdbusmenu-glib: one root item holding the menu items, served at an object
// path of the session bus; a host's "clicked" event on an item reaches the handler with its id.
#include "shell/tray_dbus_menu.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace velmora {

struct TrayDbusMenu::Impl {
    struct Slot {
        Impl* owner;
        std::string id;
    };

    ItemHandler on_item;
    DbusmenuMenuitem* root = nullptr;
    DbusmenuServer* server = nullptr;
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
    impl_->root = dbusmenu_menuitem_new();
    for (const auto& item : items) {
        DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
        dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        impl_->slots.push_back(std::make_unique<Impl::Slot>(Impl::Slot{impl_.get(), item.id}));
        gulong handler = g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                          G_CALLBACK(&Impl::on_activated), impl_->slots.back().get());
        impl_->connections.emplace_back(entry, handler);
        dbusmenu_menuitem_child_append(impl_->root, entry);
        g_object_unref(entry);  // the root holds it
    }
}

TrayDbusMenu::~TrayDbusMenu() {
    for (auto [entry, handler] : impl_->connections) g_signal_handler_disconnect(entry, handler);
    if (impl_->server) g_object_unref(impl_->server);
    g_object_unref(impl_->root);
}

void TrayDbusMenu::publish(const std::string& object_path) {
    if (impl_->server) return;
    impl_->server = dbusmenu_server_new(object_path.c_str());
    dbusmenu_server_set_root(impl_->server, impl_->root);
}

}  // namespace velmora
