// The tray suite's own StatusNotifier watcher and host, on the private bus named by argv[1]: it
// records the items that register with it and, line by line on standard input, owns or releases
// the watcher name and calls what a panel calls on an item (properties, menu layout, clicks, menu
// events). Every answer and every registration is one JSON line on standard output.
//
// Commands: own | release | props SERVICE PATH | layout SERVICE MENU_PATH |
//           call SERVICE PATH METHOD [X Y] (Activate, SecondaryActivate, ContextMenu) | event SERVICE MENU_PATH ID
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// One GLib main loop drives everything: on_stdin hands each command line to run, and bus calls
// from items arrive in on_watcher_method and on_watcher_get. Commands that query an item go
// through call, which blocks, so a registration arriving meanwhile is handled only after the
// answer is printed. The handlers and run share the connection, the name-owner id and the list of
// registered names, with no locking because they all run on the loop's thread. main must connect
// and export the watcher object before the loop starts.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

GDBusConnection* bus = nullptr;
// Zero means that the name is not being owned; GLib hands out non-zero ids, so release can test
// it.
guint owner_id = 0;
// Holds the bus names alone, in order of arrival and with repeats kept; the object path appears
// only in the "registered" event.
std::vector<std::string> registered;

// The line is flushed at once so that a driver reading through a pipe sees it without delay. Text
// from the bus that is not valid UTF-8 gets replacement characters, where the default handler
// would throw.
void say(const Json& line) { std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl; }

// Takes over the error and frees it, so the caller must not touch its own pointer afterwards. A
// null error gives the message "?".
Json error_reply(GError* error) {
    Json out{{"reply", "error"}, {"message", error ? error->message : "?"}};
    g_clear_error(&error);
    return out;
}

// A host registration is acknowledged but leaves no record. Each call must be answered exactly
// once, since returning a value also gives up the invocation; the null value stands for an empty
// reply, which fits both methods.
void on_watcher_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // The text is borrowed from parameters and must not be freed; it is copied into strings
        // below.
        g_variant_get(parameters, "(&s)", &service);
        // An item may name itself by bus name or by object path (then its sender is the service).
        std::string name = service[0] == '/' ? sender : service;
        // "/org/x" sent by ":1.5" gives service ":1.5" and path "/org/x"; "org.x.Item" gives that
        // name and the default path.
        std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
        registered.push_back(name);
        say({{"event", "registered"}, {"service", name}, {"path", path}, {"sender", sender}});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The last property of the XML, the item list, needs no name check and is what remains after the
// two tests. The values are returned floating and GDBus takes them over.
GVariant* on_watcher_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                         gpointer) {
    std::string name = property;
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    GVariantBuilder items;
    // Naming the array type up front lets an empty list still end as a valid "as" value.
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& s : registered) g_variant_builder_add(&items, "s", s.c_str());
    return g_variant_builder_end(&items);
}

// Waits up to ten seconds. Returns null with error set on failure, which includes a reply whose
// type differs from reply_type; a null reply_type accepts whatever comes back. The floating args
// are consumed, and the caller must unref the reply.
GVariant* call(const std::string& service, const std::string& path, const char* interface, const char* method,
               GVariant* args, const char* reply_type, GError** error) {
    return g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface, method, args,
                                       reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                       nullptr, error);
}

// Maps each D-Bus property to JSON by its type, not by its name, so an item that answers with an
// unusual type shows up in the output instead of failing the command.
Json props(const std::string& service, const std::string& path) {
    GError* error = nullptr;
    GVariant* reply = call(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})", &error);
    if (!reply) return error_reply(error);
    Json value = Json::object();
    GVariant* dict = g_variant_get_child_value(reply, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar* key = nullptr;
    GVariant* v = nullptr;
    // The key is borrowed, but v is a new reference on every round, and g_variant_iter_next does
    // not release the previous one. Leaving a round early would therefore leak it.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &v)) {
        std::string k = key;
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
            value[k] = g_variant_get_string(v, nullptr);
        } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
            // gboolean is an int, so without the cast the JSON would show 1 or 0 instead of true
            // or false.
            value[k] = static_cast<bool>(g_variant_get_boolean(v));
        } else if (g_variant_is_of_type(v, G_VARIANT_TYPE("a(iiay)"))) {
            Json images = Json::array();
            for (gsize i = 0; i < g_variant_n_children(v); ++i) {
                gint32 w = 0, h = 0;
                GVariant* bytes = nullptr;
                g_variant_get_child(v, i, "(ii@ay)", &w, &h, &bytes);
                // Pixel data is reduced to its byte count: a 22 by 22 icon at four bytes per pixel
                // becomes [22, 22, 1936].
                images.push_back({w, h, g_variant_n_children(bytes)});
                g_variant_unref(bytes);
            }
            value[k] = images;
        } else if (g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
            const gchar *icon = nullptr, *title = nullptr, *text = nullptr;
            GVariant* images = nullptr;
            // The three strings point into v and last only as long as it does, while "@" yields an
            // own reference to the images that must be dropped.
            g_variant_get(v, "(&s@a(iiay)&s&s)", &icon, &images, &title, &text);
            value[k] = {{"icon", icon}, {"images", g_variant_n_children(images)}, {"title", title}, {"text", text}};
            g_variant_unref(images);
        } else {
            // Other types are kept as GVariant text with type annotations, so an unsigned 5 reads
            // "uint32 5".
            gchar* printed = g_variant_print(v, TRUE);
            value[k] = printed;
            g_free(printed);
        }
        g_variant_unref(v);
    }
    g_variant_unref(dict);
    g_variant_unref(reply);
    return {{"reply", "props"}, {"value", value}};
}

// Lists the top level of the menu only. The request asks for the whole tree below item 0, at depth
// -1, but the children of submenus are not read out.
Json layout(const std::string& service, const std::string& path) {
    GError* error = nullptr;
    // An empty name list asks the menu for all its properties.
    const gchar* no_names[] = {nullptr};
    GVariant* reply = call(service, path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, no_names), "(u(ia{sv}av))", &error);
    if (!reply) return error_reply(error);
    Json items = Json::array();
    // Child 0 of the reply is the layout revision, child 1 the root item; within an item the order
    // is id, properties, children.
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Children travel as "av", so each one has to be unwrapped from its variant before its
        // fields can be read.
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        properties = g_variant_get_child_value(child, 1);
        // A lookup leaves the variable alone when the key is absent or has another type. A menu
        // may omit default values, so a missing label reads as "" and a missing "enabled" as true.
        const gchar* label = "";
        g_variant_lookup(properties, "label", "&s", &label);
        gboolean enabled = TRUE;
        g_variant_lookup(properties, "enabled", "b", &enabled);
        items.push_back({{"id", id}, {"label", label}, {"enabled", static_cast<bool>(enabled)}});
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return {{"reply", "layout"}, {"items", items}};
}

// Splits the line at white space; words that are absent stay empty strings. The result is the
// reply to print, while events are printed separately by the callbacks.
Json run(const std::string& line) {
    std::istringstream in(line);
    std::string command, a, b, c;
    in >> command >> a >> b >> c;
    GError* error = nullptr;
    if (command == "own") {
        // Taking the name is asynchronous: "owning" is answered first, and "owned" or "lost"
        // follows from the loop once the bus has decided.
        owner_id = g_bus_own_name_on_connection(
            bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer) {
                say({{"event", "owned"}});
            },
            [](GDBusConnection*, const gchar*, gpointer) {
                say({{"event", "lost"}});
            },
            nullptr, nullptr);
        return {{"reply", "owning"}};
    }
    if (command == "release") {
        // Releasing without owning is harmless and still answers "released". The list is emptied
        // so that the next "own" starts like a fresh watcher.
        if (owner_id) g_bus_unown_name(owner_id);
        owner_id = 0;
        registered.clear();
        return {{"reply", "released"}};
    }
    if (command == "props") return props(a, b);
    if (command == "layout") return layout(a, b);
    if (command == "call") {
        int x = 0, y = 0;  // the screen position a panel passes, 0 0 unless given
        in >> x >> y;
        // The three click methods share the signature of two ints and an empty reply, so the
        // method name can be passed straight through.
        GVariant* reply =
            call(a, b, "org.kde.StatusNotifierItem", c.c_str(), g_variant_new("(ii)", x, y), "()", &error);
        if (!reply) return error_reply(error);
        g_variant_unref(reply);
        return {{"reply", "called"}};
    }
    if (command == "event") {
        GVariant* reply =
            call(a, b, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", std::stoi(c), "clicked", g_variant_new_int32(0), 0u), nullptr, &error);
        if (!reply) return error_reply(error);
        g_variant_unref(reply);
        return {{"reply", "event"}};
    }
    return {{"reply", "error"}, {"message", "unknown command: " + command}};
}

// Handles one line per wake-up. Returning TRUE keeps the watch alive; end of input or a read error
// ends the main loop, so closing standard input is how a driver stops the program.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer loop) {
    gchar* text = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return FALSE;
    }
    if (text) {
        std::string line(text, length);
        g_free(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) say(run(line));
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tray_watcher BUS_ADDRESS" << std::endl;
        return 2;
    }
    GError* error = nullptr;
    // The message-bus flag makes GDBus say Hello to the bus and receive a unique name, which
    // owning names and routed calls depend on.
    bus = g_dbus_connection_new_for_address_sync(
        argv[1],
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::cerr << "bus: " << error->message << std::endl;
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The setter is null because the XML declares every property read-only.
    static const GDBusInterfaceVTable vtable{on_watcher_method, on_watcher_get, nullptr, {}};
    // The object is exported before any command can take the name, so an item that sees the
    // watcher appear can call it straight away.
    if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                           nullptr, &error)) {
        std::cerr << "watcher: " << error->message << std::endl;
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(0);
    // Hang-up is watched as well, so that a closed pipe also wakes on_stdin.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, loop);
    say({{"event", "ready"}});
    g_main_loop_run(loop);
    return 0;
}
