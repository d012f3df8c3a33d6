// The page's context menu as WebKit hands it over for a right click on a link in selected text
// and in a text field: what navigates, opens, downloads or inspects is gone; what edits or copies
// stays, under German labels, with separators only between kept groups.
#include "shell/webkit_parts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using Entry = std::pair<WebKitContextMenuAction, std::string>;

// NO_ACTION in the list stands for a separator. Appending takes over the new items' floating
// references, so the caller has just the menu itself to release.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : actions) {
        webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                             ? webkit_context_menu_item_new_separator()
                                             : webkit_context_menu_item_new_from_stock_action(action));
    }
    return menu;
}

// Reads the menu back in display order. The list and its items belong to the menu, so nothing is
// freed here and the menu must outlive the call.
std::vector<Entry> entries(WebKitContextMenu* menu) {
    std::vector<Entry> out;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            out.emplace_back(WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, "—");
            // Separators are finished here because the code below needs an action with a label.
            continue;
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the label is only on the item's GtkAction
            GtkAction* action = webkit_context_menu_item_get_action(item);
        G_GNUC_END_IGNORE_DEPRECATIONS
        out.emplace_back(webkit_context_menu_item_get_stock_action(item), gtk_action_get_label(action));
    }
    return out;
}

constexpr auto SEP = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

TEST(ContextMenu, KeepsOnlyTextEditingUnderGermanLabels) {
    struct Case {
        const char* what;
        std::vector<WebKitContextMenuAction> offered;
        std::vector<std::string> kept;  // labels as shown, "—" for a separator
    };
    // In the link case eight entries go in and three come out: opening, downloading and reloading
    // vanish, and so does the separator before "reload", which would otherwise end the menu. For
    // an image the picture can be copied but its address cannot, while a link's address can.
    const std::vector<Case> cases = {
        {"empty page area",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEP, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {}},
        {"link in selected text",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, SEP,
          WEBKIT_CONTEXT_MENU_ACTION_COPY, SEP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {"Link-Adresse kopieren", "—", "Kopieren"}},
        {"text field",
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEP, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEP,
          WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
         {"Ausschneiden", "Kopieren", "Einfügen", "Löschen", "—", "Alles auswählen"}},
        {"image",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
         {"Bild kopieren"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WebKitContextMenu* menu = menu_of(c.offered);
        // Edits the menu in place, so it must run before entries() reads it. The result says
        // whether anything is left to show: false for the empty page area, where every entry and
        // the separator go.
        EXPECT_EQ(keep_editing_items(menu), !c.kept.empty());
        std::vector<std::string> got;
        for (const auto& [action, label] : entries(menu)) got.push_back(label);
        // Comparing the whole list checks labels, order and separator positions together.
        EXPECT_EQ(got, c.kept);
        // menu_of() handed over ownership, so each round releases its own menu.
        g_object_unref(menu);
    }
}

}  // namespace
}  // namespace velmora
