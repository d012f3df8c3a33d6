// The tray menu as a GTK popup at a screen position, for tray hosts that leave showing the menu
// to the item.
#include "shell/tray_popup_menu.hpp"

#include <gtk/gtk.h>

namespace velmora {

struct TrayPopupMenu::Impl {
    struct Slot {
        Impl* owner;
        std::string id;
    };

    ItemHandler on_item;
    GtkWidget* menu = nullptr;  // owned: sunk at creation, destroyed with this object
    std::vector<std::unique_ptr<Slot>> slots;

    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* slot = static_cast<Slot*>(data);
        if (slot->owner->on_item) slot->owner->on_item(slot->id);
    }
};

TrayPopupMenu::TrayPopupMenu(const std::vector<TrayMenuItem>& items, ItemHandler on_item)
    : impl_(std::make_unique<Impl>()) {
    impl_->on_item = std::move(on_item);
    impl_->menu = gtk_menu_new();
    g_object_ref_sink(impl_->menu);
    for (const auto& item : items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        impl_->slots.push_back(std::make_unique<Impl::Slot>(Impl::Slot{impl_.get(), item.id}));
        g_signal_connect(entry, "activate", G_CALLBACK(&Impl::on_activate), impl_->slots.back().get());
        gtk_widget_show(entry);
        gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), entry);
    }
}

TrayPopupMenu::~TrayPopupMenu() {
    if (!impl_->menu) return;
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
}

void TrayPopupMenu::show_at(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return;
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(impl_->menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

}  // namespace velmora
