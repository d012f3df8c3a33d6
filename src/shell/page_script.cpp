// Page-side half of the command bridge and of the event broadcast.
#include "shell/page_script.hpp"

namespace velmora {

// Supplies the texts that connect a page with the shell. In the page, invoke posts a command name
// and its arguments as JSON text to the native handler and turns the reply into a value or an
// Error; emit is itself such a command. Events come back the other way: the delivery body unpacks
// a batch and calls the page's deliver function once per pair. Deliver walks a copy of the
// listeners, so one may unlisten while it runs, and a listener that throws does not keep the
// others from their call.
std::string_view page_script() {
    // A second run in the same page returns at its first check and keeps the registered listeners.
    // Character code 33 is "!", which cannot begin a JSON text, so an error reply is never
    // mistaken for a value. The click handler reads a.href, the resolved absolute address, so a
    // relative link is tested with the scheme of its page.
    static constexpr std::string_view kScript = R"JS(
(() => {
  'use strict';
  if (window.__VELMORA__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;

  function invoke(name, args) {
    if (!handler) return Promise.reject(new Error('Befehlsbrücke nicht verfügbar'));
    let text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(new Error('Argumente nicht serialisierbar: ' + e.message));
    }
    return handler.postMessage({ cmd: String(name), args: text }).then((reply) => {
      // A failure comes as "!" and its text, NUL characters included.
      if (typeof reply === 'string' && reply.charCodeAt(0) === 33) throw new Error(reply.slice(1));
      try {
        return JSON.parse(reply);
      } catch {
        throw new Error('Antwort konnte nicht gelesen werden');
      }
    });
  }

  // Listeners by event name; an event reaches the listeners present when it is delivered.
  const listeners = new Map();
  let nextId = 1;

  function listen(name, handlerFn) {
    if (typeof handlerFn !== 'function') return Promise.reject(new Error('Listener muss eine Funktion sein'));
    const id = nextId++;
    let set = listeners.get(name);
    if (!set) { set = new Map(); listeners.set(name, set); }
    set.set(id, handlerFn);
    return Promise.resolve(() => {
      const s = listeners.get(name);
      if (s) { s.delete(id); if (s.size === 0) listeners.delete(name); }
    });
  }

  function emit(name, payload) {
    return invoke('plugin:event|emit', { event: name, payload: payload === undefined ? null : payload });
  }

  function deliver(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of Array.from(set.values())) {
      try { fn({ event: name, payload }); } catch (e) { console.error('❌ Event-Listener für ' + name + ' fehlgeschlagen:', e); }
    }
  }

  const api = Object.freeze({
    invoke,
    event: Object.freeze({ listen, emit }),
  });
  Object.defineProperty(window, '__VELMORA__', { value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__VELMORA_DELIVER__', { value: deliver, writable: false, configurable: false, enumerable: false });

  // Links that ask for a new window and point at the web or a mail/phone handler open with the
  // desktop's default program; the page stays where it is.
  document.addEventListener('click', (ev) => {
    if (ev.defaultPrevented || ev.button !== 0) return;
    const a = ev.target && ev.target.closest ? ev.target.closest('a[href]') : null;
    if (!a || (a.getAttribute('target') || '').toLowerCase() !== '_blank') return;
    const href = a.href;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    ev.preventDefault();
    invoke('plugin:shell|open', { path: href }).catch((e) => console.error('❌ Link konnte nicht geöffnet werden:', e.message));
  }, true);
})();
)JS";
    return kScript;
}

std::string window_label_script(std::string_view label) {
    // The label as a JavaScript string literal: anything but plain letters, digits, "-" and "_"
    // goes in as an escape, so no label can end the literal.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string literal = "'";
    // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index outside the
    // table.
    for (unsigned char c : label) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            literal += static_cast<char>(c);
        } else {
            // \x takes exactly two hex digits, so the next character cannot become part of the
            // escape: the label a'b turns into 'a\x27b'.
            literal += "\\x";
            literal += kHex[c >> 4];
            literal += kHex[c & 15];
        }
    }
    literal += "'";
    return "Object.defineProperty(window, '__VELMORA_WINDOW__', { value: " + literal +
           ", writable: false, configurable: false, enumerable: false });";
}

std::string_view event_delivery_body() {
    // The batch arrives as an argument and goes through JSON.parse, so payloads are data and are
    // never compiled as script. [["a",1],["b",null]] leads to d("a",1) and then d("b",null). In a
    // page without the deliver function the batch is dropped.
    static constexpr std::string_view kBody =
        "const d = window.__VELMORA_DELIVER__; if (typeof d === 'function') for (const e of JSON.parse(batch)) d(e[0], e[1]);";
    return kBody;
}

GVariantPtr event_delivery_arguments(const std::string& batch) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The builder takes over the floating string. GVariant strings must be valid UTF-8, so the
    // batch has to be too.
    g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    // The finished value is floating as well; sinking it turns it into a real reference, which the
    // returned pointer then releases.
    return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

}  // namespace velmora
