// The page's context menu: only what edits or copies text (and the spelling suggestions for a
// word), under German labels; nothing that navigates (back, forward, stop, reload would throw a
// window's page and a running turn away), opens, downloads or inspects.
#include "shell/webkit_parts.hpp"

#include <vector>

namespace velmora {

const char* context_menu_label(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "Ausschneiden";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "Kopieren";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "Einfügen";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "Als reinen Text einfügen";
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "Löschen";
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "Alles auswählen";
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "Emoji einfügen";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "Link-Adresse kopieren";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return "Bild kopieren";
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "Keine Vorschläge";
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "Rechtschreibung ignorieren";
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return "Grammatik ignorieren";
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "Zum Wörterbuch hinzufügen";
        default: return nullptr;
    }
}

bool keep_editing_items(WebKitContextMenu* menu) {
    // Our own references: the menu drops its items in remove_all.
    std::vector<WebKitContextMenuItem*> kept;
    bool separator_due = false;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            separator_due = !kept.empty();
            continue;
        }
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        WebKitContextMenuItem* keep = nullptr;
        if (action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
            keep = WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item));  // its label is the suggested word
        } else if (const char* label = context_menu_label(action)) {
            keep = WEBKIT_CONTEXT_MENU_ITEM(
                g_object_ref_sink(webkit_context_menu_item_new_from_stock_action_with_label(action, label)));
        }
        if (!keep) continue;
        if (separator_due)
            kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref_sink(webkit_context_menu_item_new_separator())));
        separator_due = false;
        kept.push_back(keep);
    }
    webkit_context_menu_remove_all(menu);
    for (auto* item : kept) {
        webkit_context_menu_append(menu, item);
        g_object_unref(item);
    }
    return !kept.empty();
}

namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // TRUE: no menu at all when nothing of it is left.
    return keep_editing_items(menu) ? FALSE : TRUE;
}

}  // namespace

void attach_context_menu_policy(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace velmora
