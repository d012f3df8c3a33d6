// Global shortcuts through XGrabKey on the root window. X errors of the grab are trapped, so a key
// held by another client is an ordinary refusal; NumLock and CapsLock variants are grabbed too, so
// the shortcut works whatever their state; key auto-repeat is swallowed, so one physical press is
// one Pressed and one Released.
#include "shell/hotkey_x11.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro would shadow velmora::Status below

#include <cctype>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Turns a shortcut text into a keycode and a modifier mask, grabs that key on the root window and
// keeps a Grab record for it. A GDK filter, installed with the first successful grab, compares raw
// key events with these records and calls the matching handler from inside GDK's event processing.
// The down flag of a record links a press to its release, which is what lets repeats be
// recognised. The filter holds a bare pointer to the backend, so it has to be removed before the
// backend is gone.
constexpr unsigned kLockVariants[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};  // NumLock, CapsLock
// The lock bits are left out on purpose: with NumLock on, Ctrl+K arrives as ControlMask | Mod2Mask
// and must still compare equal to ControlMask.
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

struct Shortcut {
    unsigned modifiers = 0;
    KeySym keysym = NoSymbol;
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "Super+C", "Ctrl+Shift+K", "Alt+F2": modifiers, then one key.
bool parse_shortcut(const std::string& text, Shortcut& out) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        // For the last part plus is npos, and the huge count that results is clamped by substr to
        // the end of the text. "Ctrl+K" gives "Ctrl" (0, 4) and then "K".
        parts.push_back(text.substr(start, plus - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    // Stops before the last part, which is the key. An empty part among the modifiers, as in
    // "Ctrl++", matches no name and refuses the whole text.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = lower(parts[i]);
        if (m == "super" || m == "meta" || m == "cmd") out.modifiers |= Mod4Mask;
        else if (m == "ctrl" || m == "control") out.modifiers |= ControlMask;
        else if (m == "alt") out.modifiers |= Mod1Mask;
        else if (m == "shift") out.modifiers |= ShiftMask;
        else return false;
    }
    std::string key = parts.back();
    if (key.empty()) return false;
    // XStringToKeysym is case-sensitive: a single letter is looked up in lower case, so "K" and
    // "k" mean the same key, while longer names such as "F2" must be spelled as X spells them.
    if (key.size() == 1) key = lower(key);
    out.keysym = XStringToKeysym(key.c_str());
    return out.keysym != NoSymbol;
}

class X11Hotkeys;

struct Grab {
    X11Hotkeys* owner;
    std::string shortcut;
    KeyCode keycode;
    unsigned modifiers;
    HotkeyBackend::Handler handler;
    bool down = false;
};

class X11Hotkeys final : public HotkeyBackend {
public:
    ~X11Hotkeys() override {
        // GDK removes a filter only when function and data are both the pair it was added with.
        if (filter_installed_) gdk_window_remove_filter(gdk_get_default_root_window(), &X11Hotkeys::filter, this);
    }

    Status register_hotkey(const std::string& shortcut, Handler handler) override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return Err{"Globale Tastenkürzel brauchen ein X11-Display"};
        Shortcut parsed;
        if (!parse_shortcut(shortcut, parsed)) return Err{"Unbekanntes Tastenkürzel: " + shortcut};
        Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
        // Grabs work on physical keys, so the symbol is translated once, here; 0 means that no key
        // of the current layout produces it.
        const KeyCode keycode = XKeysymToKeycode(xdisplay, parsed.keysym);
        if (keycode == 0) return Err{"Taste nicht auf der Tastatur: " + shortcut};
        const Window root = DefaultRootWindow(xdisplay);

        // BadAccess arrives asynchronously: trap it and sync before popping the trap.
        gdk_x11_display_error_trap_push(display);
        // X compares the modifiers of a grab exactly, so one shortcut takes four grabs: plain,
        // with NumLock, with CapsLock and with both.
        for (unsigned lock : kLockVariants)
            XGrabKey(xdisplay, keycode, parsed.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(xdisplay, False);
        if (gdk_x11_display_error_trap_pop(display) != 0) {
            // Some of the four grabs may have succeeded before one was refused. All are released
            // again, so that a failed registration does not keep swallowing the key in some lock
            // states.
            gdk_x11_display_error_trap_push(display);
            for (unsigned lock : kLockVariants) XUngrabKey(xdisplay, keycode, parsed.modifiers | lock, root);
            XSync(xdisplay, False);
            gdk_x11_display_error_trap_pop_ignored(display);
            return Err{"Tastenkürzel " + shortcut + " ist bereits belegt"};
        }

        if (!filter_installed_) {
            gdk_window_add_filter(gdk_get_default_root_window(), &X11Hotkeys::filter, this);
            filter_installed_ = true;
        }
        grabs_.push_back(std::make_unique<Grab>(Grab{this, shortcut, keycode, parsed.modifiers, std::move(handler)}));
        return ok_status();
    }

private:
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11Hotkeys*>(data);
        auto* xev = static_cast<XEvent*>(native);
        if (xev->type != KeyPress && xev->type != KeyRelease) return GDK_FILTER_CONTINUE;
        const XKeyEvent& key = xev->xkey;
        for (auto& g : self->grabs_) {
            if (key.keycode != g->keycode) continue;
            if (xev->type == KeyPress) {
                if ((key.state & kRelevantModifiers) != g->modifiers) continue;
                if (g->down) return GDK_FILTER_REMOVE;  // auto-repeat
                g->down = true;
                if (g->handler) g->handler(g->shortcut, ShortcutState::Pressed);
                return GDK_FILTER_REMOVE;
            }
            // A release is matched by keycode and down flag alone. The user may let go of Ctrl
            // before K, and the modifiers in the event would then no longer match.
            if (!g->down) continue;
            // The flag stays set here, so the press that follows is taken for auto-repeat and the
            // handler hears of neither.
            if (is_repeat_release(key)) return GDK_FILTER_REMOVE;
            g->down = false;
            if (g->handler) g->handler(g->shortcut, ShortcutState::Released);
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    // Without detectable auto-repeat a held key sends release/press pairs with one time stamp.
    static bool is_repeat_release(const XKeyEvent& release) {
        Display* d = release.display;
        // XPeekEvent blocks on an empty queue, so it is called only after this check, which also
        // reads what has already arrived on the connection.
        if (XEventsQueued(d, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(d, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    std::vector<std::unique_ptr<Grab>> grabs_;
    bool filter_installed_ = false;
};

}  // namespace

std::unique_ptr<HotkeyBackend> make_x11_hotkeys() { return std::make_unique<X11Hotkeys>(); }

}  // namespace velmora
