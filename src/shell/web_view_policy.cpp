// What a view may do: navigate only within our origin and there only to its window's own route
// (top level and frames alike; a reload stays on it) apart from saving the files our pages hand
// out as downloads, never open a window of its own, get
// permissions only as its window's policy says, and show alert/confirm as native dialogs that
// really ask.
#include "shell/app_uri.hpp"
#include "shell/webkit_parts.hpp"

namespace velmora {

namespace {

// A file one of our pages hands out (`<a download>` on a blob: or data: URL), asked for while the
// view shows our page.
bool is_own_download(WebKitWebView* view, const char* uri) {
    const char* page = webkit_web_view_get_uri(view);
    return uri && page && is_app_uri(page) && is_own_download_source(uri);
}

// A window keeps the page it was made for: a link (say one drawn into an agent's diagram) or a
// script must not turn the presentation window into a second main or chat window, which would
// then also write the turns the program hands to such windows.
bool leaves_own_route(const ViewPolicy& policy, const char* uri) {
    return !policy.route.empty() && is_app_uri(uri) && app_route(uri) != policy.route;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto* policy = static_cast<const ViewPolicy*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // Foreign targets are refused here, not handed to the browser: only `_blank` links go
        // out, through the page script and the open rule.
        if (!uri || !(is_app_uri(uri) || is_own_download(view, uri)) || leaves_own_route(*policy, uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // A page's own file is only ever saved, never shown in place of the page; in a frame it
        // is neither.
        if (uri && is_own_download(view, uri)) {
            if (webkit_response_policy_decision_is_main_frame_main_resource(response))
                webkit_policy_decision_download(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* policy = static_cast<ViewPolicy*>(data);
    bool allow = false;
    if (policy->permissions) {
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
            auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
            const bool audio = webkit_user_media_permission_is_for_audio_device(media);
            const bool video = webkit_user_media_permission_is_for_video_device(media);
            const bool display = webkit_user_media_permission_is_for_display_device(media);
            allow = audio || video || display;
            if (video) allow = allow && policy->permissions(PermissionKind::Video);
            if (display) allow = allow && policy->permissions(PermissionKind::Other);
            // Asked last: a policy may log its grant, which must not happen for a refused request.
            if (audio) allow = allow && policy->permissions(PermissionKind::Audio);
        } else {
            allow = policy->permissions(PermissionKind::Other);
        }
    }
    if (allow) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* policy = static_cast<ViewPolicy*>(data);
    if (!policy->dialogs) return FALSE;  // WebKit's own (WebDriver can answer those)
    const std::string text = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: policy->dialogs->message("Velmora", text); return TRUE;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, policy->dialogs->confirm("Velmora", text));
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

void attach_view_policy(WebKitWebView* view, ViewPolicy* policy) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), policy);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), policy);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), policy);
}

}  // namespace velmora
