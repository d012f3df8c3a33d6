// Command bridge: a page posts {cmd, args} to the "velmora" message handler and gets a Promise;
// the call goes to the shell's plugin router or to the dispatcher, and the reply (from whatever
// thread answers it) is handed back to the page on the main thread.
#include "core/glib_handles.hpp"
#include "shell/app_uri.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_script.hpp"
#include "shell/webkit_parts.hpp"

#include <memory>

namespace velmora {

namespace {

// One outstanding page call. The WebKit objects are only touched on the main thread; a reply for a
// page that reloaded or a window that closed is dropped by WebKit without harm.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() {
        WebKitScriptMessageReply* reply = reply_;
        JSCContext* context = context_;
        bool answered = answered_;
        // Both references move into the release on the main thread (the only one that may touch
        // WebKit objects), so they are dropped there by hand rather than by a handle here.
        auto release = [reply, context, answered] {
            if (!answered) webkit_script_message_reply_return_error_message(reply, "Befehl wurde abgebrochen");
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (on_main_thread()) release();
        else post_to_main(release);
    }

    // Main thread only. Values and errors both go to the page as a string built with its length,
    // so a NUL inside a text arrives with what follows it: an error as "!" and its text (the page
    // rejects with it; no JSON text starts with "!"), a value as its JSON text, parsed there.
    // Building the value here instead and copying it into the page took this thread (and with it
    // every window's frames) a tenth of a second and more for a long session's messages.
    void answer(const Reply& r) {
        if (answered_) return;
        answered_ = true;
        std::string error_text;
        if (!r.ok()) error_text = "!" + r.text();
        const std::string& text = r.ok() ? r.text() : error_text;
        GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
        GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context_, bytes.get()));
        if (!value) {
            webkit_script_message_reply_return_error_message(reply_, "Antwort konnte nicht gelesen werden");
            return;
        }
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

// The reply function handed to the dispatcher or the router: answers on the main thread, and the
// last reference to the pending reply is always dropped there.
ReplyFn make_reply_fn(std::shared_ptr<PendingReply> pending) {
    return [pending = std::move(pending)](Reply r) mutable {
        auto p = std::move(pending);
        if (!p) return;
        if (on_main_thread()) {
            p->answer(r);
            return;
        }
        post_to_main([p = std::move(p), r = std::move(r)]() mutable { p->answer(r); });
    };
}

struct BridgeBinding {
    WebKitWebView* view;
    std::string label;
    const BridgeRoutes* routes;
};

// The whole string, NUL characters included: a C-string read would stop at the first one, and
// "get_current_version\u0000junk" would then run get_current_version.
std::string string_property(JSCValue* object, const char* name, bool* present) {
    GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
    std::string out;
    *present = v && jsc_value_is_string(v.get());
    if (*present) {
        if (GBytesPtr bytes{jsc_value_to_string_as_bytes(v.get())}) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
            if (data) out.assign(data, size);
        }
    }
    return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<BridgeBinding*>(data);
    // The message carries no origin: the view's current page decides. Only our own pages may call.
    const char* uri = binding->view ? webkit_web_view_get_uri(binding->view) : nullptr;
    if (!uri || !is_app_uri(uri)) {
        webkit_script_message_reply_return_error_message(reply, "Zugriff verweigert: fremde Seite");
        return TRUE;
    }
    bool has_cmd = false, has_args = false;
    std::string cmd, args;
    if (jsc_value_is_object(value)) {
        cmd = string_property(value, "cmd", &has_cmd);
        args = string_property(value, "args", &has_args);
    }
    if (!has_cmd) {
        webkit_script_message_reply_return_error_message(reply, "Ungültiger Aufruf");
        return TRUE;
    }
    if (!has_args) args = "{}";

    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    ReplyFn fn = make_reply_fn(pending);
    pending.reset();

    const BridgeRoutes& routes = *binding->routes;
    if (is_plugin_command(cmd)) {
        routes.plugins->handle(cmd, args, std::move(fn), binding->label);
    } else if (!routes.dispatcher->invoke(cmd, args, binding->label, fn)) {
        fn(Reply::error(command_not_found_text(cmd)));
    }
    return TRUE;
}

}  // namespace

void attach_command_bridge(WebKitUserContentManager* manager, WebKitWebView* view, std::string label,
                           const BridgeRoutes* routes) {
    const std::string source(page_script());
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    const std::string naming = window_label_script(label);
    script = webkit_user_script_new(naming.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
    auto* binding = new BridgeBinding{view, std::move(label), routes};
    // The view may go before its content manager: the weak pointer then turns calls away.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&binding->view));
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(on_message), binding,
        [](gpointer p, GClosure*) {
            auto* b = static_cast<BridgeBinding*>(p);
            if (b->view) g_object_remove_weak_pointer(G_OBJECT(b->view), reinterpret_cast<gpointer*>(&b->view));
            delete b;
        },
        GConnectFlags(0));
}

}  // namespace velmora
