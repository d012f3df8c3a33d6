// Tray icon on libayatana-appindicator (dlopen'ed: the program has no build-time dependency on it)
// with a GTK menu whose items report their ids to the menu handler.
#include "shell/tray_indicator.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Loads the indicator library at run time, turns the tray settings into a GTK menu and an icon
// file, and hands both to one indicator object. create() does all of this synchronously and
// returns at the first step that fails. A chosen menu item travels from its GTK signal through a
// slot, which holds its id and the address of the tray's handler. The menu thus points into the
// tray object, which has to stay alive and in place while items can be activated.
constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";
constexpr int kCategoryApplicationStatus = 0;  // APP_INDICATOR_CATEGORY_APPLICATION_STATUS
constexpr int kStatusActive = 1;               // APP_INDICATOR_STATUS_ACTIVE

// The signatures are written out by hand, since no header of the library is included: the
// indicator passes as void* and the enums as int, so each must match the library's C interface
// exactly.
struct IndicatorApi {
    void* (*new_indicator)(const char* id, const char* icon_name, int category) = nullptr;
    void (*set_status)(void* self, int status) = nullptr;
    void (*set_menu)(void* self, GtkMenu* menu) = nullptr;
    void (*set_title)(void* self, const char* title) = nullptr;
    void (*set_icon_theme_path)(void* self, const char* path) = nullptr;
    void (*set_icon_full)(void* self, const char* icon_name, const char* description) = nullptr;
};

Result<IndicatorApi> load_indicator_api() {
    void* lib = ::dlopen(kIndicatorLibrary, RTLD_NOW | RTLD_LOCAL);  // kept loaded for the process
    if (!lib) {
        const char* why = ::dlerror();
        return Err{std::string("Tray-Bibliothek konnte nicht geladen werden: ") + (why ? why : kIndicatorLibrary)};
    }
    IndicatorApi api;
    bool ok = true;
    // The cast takes its type from the field passed in, so a new field needs only its own bind()
    // line. A missing symbol leaves ok false for good, and one is enough to refuse the whole
    // table, so callers need no null checks of their own.
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
        ok = ok && fn != nullptr;
    };
    bind(api.new_indicator, "app_indicator_new");
    bind(api.set_status, "app_indicator_set_status");
    bind(api.set_menu, "app_indicator_set_menu");
    bind(api.set_title, "app_indicator_set_title");
    bind(api.set_icon_theme_path, "app_indicator_set_icon_theme_path");
    bind(api.set_icon_full, "app_indicator_set_icon_full");
    if (!ok) return Err{std::string("Tray-Bibliothek unvollständig: ") + kIndicatorLibrary};
    return api;
}

// Checks that the bytes are an image, then stores them where the tray host can read them.
Status write_icon(const std::string& png, const std::filesystem::path& dir, const std::string& file_name) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // Closing finishes the decoding and reports truncated data. The chain stops at the first
    // failure, so error is filled at most once; it stays null when decoding ends without a
    // picture.
    bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
                   gdk_pixbuf_loader_close(loader, &error) && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (!decoded) {
        std::string why = error ? error->message : "unbekanntes Format";
        g_clear_error(&error);
        return Err{"Icon-Bild konnte nicht erstellt werden: " + why};
    }
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
        return Err{"Icon-Bild konnte nicht erstellt werden: " + dir.string() + ": " + g_strerror(errno)};
    const std::string path = (dir / file_name).string();
    // Stores the original bytes, not the decoded picture, through a temporary file and a rename,
    // so that a host does not read half an icon.
    if (!g_file_set_contents(path.c_str(), png.data(), static_cast<gssize>(png.size()), &error)) {
        std::string why = error ? error->message : path;
        g_clear_error(&error);
        return Err{"Icon-Bild konnte nicht erstellt werden: " + why};
    }
    return ok_status();
}

struct MenuSlot {
    std::string id;
    TrayBackend::MenuHandler* handler;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* slot = static_cast<MenuSlot*>(data);
    // Calling an empty std::function would throw through GTK's C code.
    if (*slot->handler) (*slot->handler)(slot->id);
}

class IndicatorTray final : public TrayBackend {
public:
    explicit IndicatorTray(std::filesystem::path icon_dir) : icon_dir_(std::move(icon_dir)) {}

    Status create(const TraySettings& settings, MenuHandler on_menu, IconHandler on_icon) override {
        on_menu_ = std::move(on_menu);
        on_icon_ = std::move(on_icon);  // kept for completeness: no host delivers icon events here
        auto api = load_indicator_api();
        if (!api) return Err{api.error()};

        GtkWidget* menu = gtk_menu_new();
        if (!menu) return Err{"Tray-Menü konnte nicht erstellt werden"};
        slots_.reserve(settings.menu.size());
        for (const auto& item : settings.menu) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
            if (!widget) return Err{"Menüeintrag konnte nicht erstellt werden: " + item.id};
            // Each slot has a heap address of its own, which the signal can keep even when the
            // vector moves its pointers.
            slots_.push_back(std::make_unique<MenuSlot>(MenuSlot{item.id, &on_menu_}));
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), slots_.back().get());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_widget_show_all(menu);

        const std::string icon_name = settings.id + "-tray";
        // With the id "app" this writes app-tray.png into icon_dir_, while the indicator gets the
        // bare name "app-tray" and finds the file through the theme path set below.
        if (auto st = write_icon(settings.icon_png, icon_dir_, icon_name + ".png"); !st) return st;

        void* indicator = api->new_indicator(settings.id.c_str(), icon_name.c_str(), kCategoryApplicationStatus);
        if (!indicator) return Err{"Tray-Icon konnte nicht erstellt werden"};
        api->set_icon_theme_path(indicator, icon_dir_.c_str());
        api->set_icon_full(indicator, icon_name.c_str(), settings.tooltip.c_str());
        api->set_title(indicator, settings.title.c_str());
        api->set_menu(indicator, GTK_MENU(menu));
        // A new indicator starts out passive, so it is made active last, with icon, title and menu
        // in place.
        api->set_status(indicator, kStatusActive);
        indicator_ = indicator;
        menu_ = menu;
        return ok_status();
    }

private:
    std::filesystem::path icon_dir_;
    MenuHandler on_menu_;
    IconHandler on_icon_;
    std::vector<std::unique_ptr<MenuSlot>> slots_;
    void* indicator_ = nullptr;  // lives as long as the process
    GtkWidget* menu_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayBackend> make_indicator_tray(std::filesystem::path icon_dir) {
    return std::make_unique<IndicatorTray>(std::move(icon_dir));
}

}  // namespace velmora
