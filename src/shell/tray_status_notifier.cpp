// The tray icon as an org.kde.StatusNotifierItem over GDBus: the item object with its properties
// and click methods, its bus name, and its registration with the watcher each time one appears.
#include "shell/tray_status_notifier.hpp"

#include "core/glib_handles.hpp"
#include "shell/tray_dbus_menu.hpp"
#include "shell/tray_popup_menu.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace velmora {
namespace {

// Decodes the icon and builds the menu at once, then does everything on the bus from callbacks.
// Once the session bus arrives, publish() puts the item and its menu on it, claims a bus name and
// watches for the watcher. Registration goes out when the name is settled and a watcher is
// present, whichever comes last, and again for each later watcher. Hosts then read the properties
// through on_get() and send clicks through on_method(). Most callbacks carry a bare pointer to the
// tray, so its destructor has to stop them first.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kRegisterTimeoutMs = 5000;

// GDBus checks incoming calls and property reads against this description before they reach the
// handlers. A property added here also needs a branch in on_get(), with exactly the type declared.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The PNG as the protocol's pixmap list: one image, ARGB32 in network byte order.
Result<GVariant*> icon_pixmaps(const std::string& png) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    // Closing finishes the decoding, so the picture is asked for only after it. The chain stops at
    // the first failure and fills error at most once.
    bool decoded =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
        gdk_pixbuf_loader_close(loader.get(), &error) && gdk_pixbuf_loader_get_pixbuf(loader.get()) != nullptr;
    if (!decoded) {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        std::string why = error ? error->message : "unbekanntes Format";
        g_clear_error(&error);
        return Err{"Icon-Bild konnte nicht erstellt werden: " + why};
    }
    // Makes a copy that has four bytes per pixel whatever the source had; a picture without alpha
    // becomes fully opaque. The source belongs to the loader, which may therefore go only after
    // this call.
    GObjectPtr<GdkPixbuf> image(gdk_pixbuf_add_alpha(gdk_pixbuf_loader_get_pixbuf(loader.get()), FALSE, 0, 0, 0));
    loader.reset();
    if (!image) return Err{"Icon-Bild konnte nicht erstellt werden: kein Speicher"};

    const int width = gdk_pixbuf_get_width(image.get());
    const int height = gdk_pixbuf_get_height(image.get());
    // Rows may be padded, so they are stepped by stride and not by width * 4. At width 3 and a
    // stride of 16, row 2 starts at byte 32, while the output takes just 12 bytes per row.
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
    std::string argb;
    argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // Alpha moves to the front: opaque red, FF 00 00 FF in memory, is sent as FF FF 00 00.
            // Writing single bytes gives the same order on any machine.
            const guchar* p = row + static_cast<std::ptrdiff_t>(x) * 4;  // R, G, B, A
            argb.push_back(static_cast<char>(p[3]));
            argb.push_back(static_cast<char>(p[0]));
            argb.push_back(static_cast<char>(p[1]));
            argb.push_back(static_cast<char>(p[2]));
        }
    }
    image.reset();

    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // The bytes are copied into the variant, so argb may go afterwards. The "@" below takes this
    // variant over as it is, and the final ref_sink gives the caller a full reference to release.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
    return g_variant_ref_sink(g_variant_builder_end(&list));
}

class StatusNotifierTray final : public TrayBackend {
public:
    StatusNotifierTray() : cancellable_(g_cancellable_new()) {}

    ~StatusNotifierTray() override {
        // Cancelling comes first: a pending g_bus_get() then ends with an error, and on_bus()
        // returns without touching this object. An id of 0 below means that step was never
        // reached. The item is unregistered before popup_ goes, because on_method() uses it.
        g_cancellable_cancel(cancellable_.get());
        if (watch_id_) g_bus_unwatch_name(watch_id_);
        if (owner_id_) g_bus_unown_name(owner_id_);
        if (bus_ && registration_id_) g_dbus_connection_unregister_object(bus_.get(), registration_id_);
        menu_.reset();
        popup_.reset();
        // The bus, the pixmaps and the cancellable go with the members.
    }

    // Only an unusable icon makes this fail. Success does not mean that an icon is visible, since
    // later bus errors are just printed. The settings are copied because properties are read from
    // them on demand.
    Status create(const TraySettings& settings, MenuHandler on_menu, IconHandler on_icon) override {
        settings_ = settings;
        on_icon_ = std::move(on_icon);
        auto pixmaps = icon_pixmaps(settings.icon_png);
        if (!pixmaps) return Err{pixmaps.error()};
        pixmaps_.reset(*pixmaps);
        // Copied before the move below: the bus menu takes the original, and the popup needs a
        // handler when it is first opened.
        on_menu_ = on_menu;
        menu_ = std::make_unique<TrayDbusMenu>(settings.menu, std::move(on_menu));
        // Process 4242 gets org.kde.StatusNotifierItem-4242-1.
        bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
        // The bus comes later: a desktop without one shows no icon, and the program runs on.
        g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &StatusNotifierTray::on_bus, this);
        return ok_status();
    }

private:
    static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
            // Cancellation comes from the destructor, so it is not reported, and data may already
            // point to a destroyed tray. It is used only after success.
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                std::cerr << "⚠️ Tray-Icon nicht angezeigt, kein D-Bus-Sitzungsbus: " << error->message
                          << std::endl;
            g_clear_error(&error);
            return;
        }
        static_cast<StatusNotifierTray*>(data)->publish(bus);
    }

    void publish(GDBusConnection* bus) {
        bus_.reset(bus);
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        // The null entry is the property setter: every property above is read-only.
        static const GDBusInterfaceVTable vtable{
            &StatusNotifierTray::on_method, &StatusNotifierTray::on_get, nullptr, {}};
        GError* error = nullptr;
        registration_id_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0], &vtable, this,
                                                             nullptr, &error);
        if (!registration_id_) {
            std::cerr << "⚠️ Tray-Icon nicht angezeigt: " << error->message << std::endl;
            g_clear_error(&error);
            return;
        }
        // Item and menu are both served before the name is claimed and the watcher told, so a host
        // that reacts at once finds the objects it asks for.
        menu_->publish(kMenuPath);
        // Without queueing, a name already taken is reported as lost at once, which lets
        // on_name_lost() fall back instead of waiting for the owner to leave.
        owner_id_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                 &StatusNotifierTray::on_name_acquired,
                                                 &StatusNotifierTray::on_name_lost, this, nullptr);
        // GDBus also reports the state at the start, so a watcher that is already running leads to
        // a registration just like one that starts later.
        watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &StatusNotifierTray::on_watcher_appeared,
                                                   &StatusNotifierTray::on_watcher_vanished, this, nullptr);
    }

    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        self->name_settled_ = true;
        self->register_with_watcher();
    }

    // Another process holds the name (it carries our pid, so hardly ever): the unique name
    // identifies the item just as well.
    static void on_name_lost(GDBusConnection* bus, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        // No connection means there is no unique name to fall back on. Once a name is settled, a
        // later loss changes nothing.
        if (!bus || self->name_settled_) return;
        self->bus_name_ = g_dbus_connection_get_unique_name(bus);
        self->name_settled_ = true;
        self->register_with_watcher();
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        self->watcher_present_ = true;
        self->register_with_watcher();
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<StatusNotifierTray*>(data)->watcher_present_ = false;
    }

    void register_with_watcher() {
        // Both conditions call here, in either order. If the watcher appears first, that call
        // stops at name_settled_ and the one from the name callback registers; if the name comes
        // first, it is the other way round. A restarted watcher passes again, with the name now in
        // bus_name_.
        if (!name_settled_ || !watcher_present_) return;
        g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               kRegisterTimeoutMs, cancellable_.get(), &StatusNotifierTray::on_registered, nullptr);
    }

    static void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        // This callback gets no pointer to the tray, so it can run after the tray is gone.
        if (GVariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error)}) return;
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            std::cerr << "⚠️ Tray-Icon konnte nicht angemeldet werden: " << error->message << std::endl;
        g_clear_error(&error);
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        const std::string name = method;
        auto click = [self](MouseButton button) {
            // The protocol sends one call per click, not a press and a release, so a click is
            // passed on as a button already up. Its position is dropped.
            if (self->on_icon_) self->on_icon_(TrayIconEvent{TrayIconEvent::Kind::Click, button, MouseButtonState::Up});
        };
        if (name == "Activate") click(MouseButton::Left);
        else if (name == "SecondaryActivate") click(MouseButton::Middle);
        else if (name == "ContextMenu") {
            // The host leaves the menu to the item: the same menu, where the host says.
            gint x = 0, y = 0;
            if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) g_variant_get(parameters, "(ii)", &x, &y);
            // Made on first use: a GTK menu needs the display, which the tray itself does not.
            if (!self->popup_) self->popup_ = std::make_unique<TrayPopupMenu>(self->settings_.menu, self->on_menu_);
            self->popup_->show_at(x, y);
        }
        // Every branch ends here, because each invocation must be answered exactly once. The
        // methods return no values, hence the null.
        g_dbus_method_invocation_return_value(invocation, nullptr);  // Scroll: nothing to scroll
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError** error, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        const std::string name = property;
        const TraySettings& s = self->settings_;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(s.id.c_str());
        if (name == "Title") return g_variant_new_string(s.title.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        // GDBus releases what it is given, so it gets a reference of its own; otherwise the first
        // read would use up the one held by pixmaps_.
        if (name == "IconPixmap") return g_variant_ref(self->pixmaps_.get());
        // FALSE tells hosts that the item handles activation itself, so a left click can arrive as
        // Activate instead of opening the menu.
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        if (name == "ToolTip") {
            // An empty array has no element to take its type from, so the type is given. The
            // tooltip text goes into the title field of the structure.
            GVariant* no_icons = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
            return g_variant_new("(s@a(iiay)ss)", "", no_icons, s.tooltip.c_str(), "");
        }
        // A getter that returns null must set the error, which GDBus sends to the caller.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", property);
        return nullptr;
    }

    TraySettings settings_;
    IconHandler on_icon_;
    GVariantPtr pixmaps_;
    std::unique_ptr<TrayDbusMenu> menu_;
    MenuHandler on_menu_;
    std::unique_ptr<TrayPopupMenu> popup_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusConnection> bus_;
    // Holds the name built from the pid until on_name_lost() puts the connection's unique name in
    // its place.
    std::string bus_name_;
    guint registration_id_ = 0;
    guint owner_id_ = 0;
    guint watch_id_ = 0;
    bool name_settled_ = false;
    bool watcher_present_ = false;
};

}  // namespace

std::unique_ptr<TrayBackend> make_status_notifier_tray() { return std::make_unique<StatusNotifierTray>(); }

}  // namespace velmora
