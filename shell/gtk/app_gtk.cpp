/*
 * Runs a desktop shell whose windows show the program's own page in a WebKitGTK view, served from
 * its assets under a private URI scheme. Builder::build creates the app, brings up GTK and starts
 * the services; run then creates the web context and enters the main loop, whose first callback
 * creates the windows and calls the setup hook. Page messages go from on_message through
 * handle_message to the dispatcher, and answers return through a held reply object. Page scripts
 * must be registered before the windows exist, since a window's constructor fixes its script list.
 * Both run and exit lead to finish, which ends the process.
 */
#include "gtk/app_gtk.hpp"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>

#include "core/asset_path.hpp"
#include "core/embedded.hpp"
#include "page_scripts.hpp"

namespace shell {

// ---- Builder -----------------------------------------------------------------------------

struct Builder::Parts {
    // These stay with the Builder after build; the App it returns does not own them.
    std::vector<std::unique_ptr<Service>> services;
    gtk::GtkApp::Hooks hooks;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
// Defaulted here, where Parts is complete: unique_ptr cannot destroy an incomplete type.
Builder::~Builder() = default;
// The source is left with a null parts_, so a moved-from Builder must not be configured or built.
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::service(std::unique_ptr<Service> s) {
    parts_->services.push_back(std::move(s));
    return *this;
}
// There is room for one handler: a second call replaces the first. The same goes for setup,
// whereas on_window_event adds to a list.
Builder& Builder::invoke_handler(std::function<bool(const Invoke&)> h) {
    parts_->hooks.invoke_handler = std::move(h);
    return *this;
}
Builder& Builder::setup(std::function<Outcome(App&)> hook) {
    parts_->hooks.setup = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(std::function<void(Window&, WindowEvent&)> listener) {
    parts_->hooks.window_listeners.push_back(std::move(listener));
    return *this;
}

// Moves the hooks out of parts_, so a Builder can build only one complete app. An error from the
// runtime or from a service destroys the app made here and reaches the caller as text.
Result<std::unique_ptr<App>> Builder::build(ShellContext context) {
    auto app = std::make_unique<gtk::GtkApp>(std::move(context), std::move(parts_->hooks));
    if (auto st = app->init_runtime(); !st) return Error{st.error()};
    // Services start in the order they were added, after the runtime, so a display is already
    // open. Page scripts they add here are in time, because the windows are not created before
    // run. The first failure ends the loop, and its message is prefixed with the service's name.
    for (auto& s : parts_->services) {
        if (auto st = s->start(*app); !st) return Error{s->name() + ": " + st.error()};
    }
    return std::unique_ptr<App>(std::move(app));
}

namespace gtk {

namespace {
constexpr const char* kScheme = "pelliwig";
constexpr const char* kHost = "localhost";
constexpr const char* kHandler = "pelliwig";

// Joins four 32-bit random numbers as fixed-width hex, which gives 32 digits. The padding keeps
// the length constant: 0xab becomes "000000ab". The buffer's ninth byte is for the terminating
// NUL.
std::string random_token() {
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", g_random_int());
        token += buf;
    }
    return token;
}

// Answers through WebKit's reply object, as a string of the calling page's script context.
ReplyFn script_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
    // A command may answer after the signal handler has returned, so the closure holds its own
    // references to the reply and the script context. Copies of the closure share them, and the
    // last copy to go releases both.
    std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                   webkit_script_message_reply_unref);
    std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(js)), g_object_unref);
    return [held, context](const std::string& envelope) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(held.get(), value.get());
    };
}

// A script missing from the embedded table is reported on stderr and yields an empty string, so
// the window is still created without it.
std::string page_script(const char* path) {
    auto text = read_text(generated::page_scripts, path);
    if (!text) {
        std::fprintf(stderr, "pelliwig: page script %s is missing from the build\n", path);
        return {};
    }
    return *text;
}
}  // namespace

// ---- Window ------------------------------------------------------------------------------

GtkWindowImpl::GtkWindowImpl(GtkApp& app, const WindowRecord& record) : app_(app), record_(record) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_window_set_title(win, record.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(record.width),
                                static_cast<int>(record.height));
    // Hints are set only for the limits the record gives, because GDK honours just the fields
    // whose flag is in the mask.
    if (record.min_width || record.min_height || record.max_width || record.max_height) {
        GdkGeometry g{};
        int hints = 0;
        if (record.min_width || record.min_height) {
            // One flag covers both dimensions, so the one not given needs a neutral value: 0 for a
            // minimum, G_MAXINT16 (32767) for a maximum. A record with only min_width 400 gives a
            // minimum of 400 by 0.
            g.min_width = static_cast<int>(record.min_width.value_or(0));
            g.min_height = static_cast<int>(record.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (record.max_width || record.max_height) {
            g.max_width = static_cast<int>(record.max_width.value_or(G_MAXINT16));
            g.max_height = static_cast<int>(record.max_height.value_or(G_MAXINT16));
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(win, nullptr, &g, static_cast<GdkWindowHints>(hints));
    }
    if (record.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    // Both coordinates are needed; with only one of them the position stays with the window
    // manager or the centring above.
    if (record.x && record.y) {
        gtk_window_move(win, static_cast<int>(*record.x), static_cast<int>(*record.y));
    }
    gtk_window_set_decorated(win, record.decorations);
    gtk_window_set_resizable(win, record.resizable);
    gtk_window_set_deletable(win, record.closable);
    gtk_window_set_keep_above(win, record.always_on_top);
    always_on_top = record.always_on_top;
    gtk_window_set_skip_taskbar_hint(win, record.skip_taskbar);
    gtk_window_set_accept_focus(win, record.focusable);
    gtk_window_set_focus_on_map(win, record.focus);
    if (record.transparent) {
        // The visual must be chosen before the window is realised further down, as it cannot
        // change afterwards. Without an RGBA visual the window keeps its default one.
        GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
        if (visual) gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
    }
    if (const auto& icon = app.context().default_window_icon; icon && !icon->rgba.empty()) {
        // g_bytes_new copies the pixels, so the pixbuf does not depend on the context's buffer.
        // Rows are tightly packed RGBA at 8 bits a channel: an icon 32 pixels wide has a row
        // stride of 128 bytes.
        GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                      icon->width, icon->height, icon->width * 4);
        gtk_window_set_icon(win, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }

    content_.reset(webkit_user_content_manager_new());
    // The bridge first, then the drag regions, then the services' scripts; all before the
    // page's own script, in our own page's top frame only.
    json config = {{"label", record.label}, {"token", app.token()}};
    std::vector<std::string> scripts;
    // The bridge's text is a function that is called at once with the config as its argument, so
    // the page side learns its label and token without a round trip.
    scripts.push_back(page_script("/bridge.js") + "(" + config.dump() + ");\n");
    scripts.push_back(page_script("/drag.js"));
    for (const auto& s : app.page_scripts()) scripts.push_back(s);
    const std::string allow = app.page_origin() + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    for (const auto& source : scripts) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content_.get(), script);
        webkit_user_script_unref(script);
    }
    // Connected before the handler is registered, so that no message can arrive while nobody is
    // listening. The signal's detail must equal kHandler, or messages would not reach on_message.
    g_signal_connect(content_.get(), "script-message-with-reply-received::pelliwig",
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kHandler,
                                                                           nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, app.automation());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Reminders fall due while the window is hidden: the page's one-second tick must not be
    // slowed down when hidden.
    {
        // The setting is found by its identifier in WebKit's feature list. If the installed WebKit
        // does not have it, the loop changes nothing. The features belong to the list, which is
        // therefore released only after the loop.
        guint n = 0;
        WebKitFeatureList* features = webkit_settings_get_all_features();
        n = webkit_feature_list_get_length(features);
        for (guint i = 0; i < n; ++i) {
            WebKitFeature* f = webkit_feature_list_get(features, i);
            if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0) {
                webkit_settings_set_feature_enabled(settings, f, FALSE);
            }
        }
        webkit_feature_list_unref(features);
    }

    // These properties can be set only at construction. The web context brings the page's scheme
    // and storage, the content manager brings the scripts and the message handler.
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                     "user-content-manager", content_.get(), "settings", settings,
                                     "is-controlled-by-automation", app.automation(), nullptr));
    // The view holds its own reference to the settings.
    g_object_unref(settings);
    if (record.transparent) {
        // The view paints an opaque background of its own, which would cover the transparent
        // window behind it.
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    // The handlers receive this as a raw pointer, so the object must not move or die before its
    // GTK window. GtkApp meets this by holding windows through unique_ptr.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

    // Realised now so position, size and monitor queries answer while it is still hidden.
    gtk_widget_realize(window_);
    if (record.visible) show();

    std::string url = record.url;
    if (url.find("://") == std::string::npos) {
        url = app.page_origin() + (url.starts_with("/") ? "" : "/") + url;
    }
    webkit_web_view_load_uri(view_, url.c_str());
}

App& GtkWindowImpl::app() const { return app_; }

GtkWindowImpl::~GtkWindowImpl() {
    // Destroying the toplevel also destroys the web view it contains, so view_ needs no release of
    // its own.
    if (window_) gtk_widget_destroy(window_);
}

Outcome GtkWindowImpl::show() {
    gtk_widget_show(window_);
    return Ok{};
}
Outcome GtkWindowImpl::hide() {
    gtk_widget_hide(window_);
    return Ok{};
}
Outcome GtkWindowImpl::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return Ok{};
}
// Fails for a hidden window instead of showing it, since presenting a window would also make it
// visible.
Outcome GtkWindowImpl::set_focus() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !gtk_widget_get_visible(window_)) return Error{"window is not shown"};
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // X11 window managers may refuse focus to a request without a real timestamp, so the server's
    // current time replaces GDK_CURRENT_TIME.
    if (GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    return Ok{};
}
bool GtkWindowImpl::is_visible() const { return gtk_widget_get_visible(window_); }
bool GtkWindowImpl::is_minimized() const {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Before the window is realised there is no GdkWindow to ask, and the answer is false.
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}
// Sends the script without a callback, so neither its result nor an error in it comes back to the
// caller.
void GtkWindowImpl::eval(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    // Listeners get the event by reference and can set close_prevented, which is read once all of
    // them have run.
    WindowEvent event{WindowEventKind::CloseRequested};
    self->app_.window_event(*self, event);
    if (!event.close_prevented) {
        // The window is kept for the shell's clean-up at exit; closing it hides it.
        gtk_widget_hide(self->window_);
    }
    // TRUE keeps GTK from its default action, which is to destroy the window and leave window_ and
    // view_ dangling.
    return TRUE;
}

gboolean GtkWindowImpl::on_press(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    // Only presses are recorded, and a release does not clear them. Code that uses last_press must
    // check for itself that the button is still down, as start_dragging does.
    if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS) {
        self->last_press = {e->button, e->x_root, e->y_root, e->time};
    }
    // FALSE passes the press on to WebKit, so the page still gets its click.
    return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    // This signal also reports changes such as maximising or minimising; the mask lets through
    // only those where the focus itself changed.
    if (e->changed_mask & GDK_WINDOW_STATE_FOCUSED) {
        WindowEvent event{WindowEventKind::Focused};
        event.focused = (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
        self->app_.window_event(*self, event);
    }
    return FALSE;
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    // The bridge sends JSON text; anything else is read as a value and turned into JSON.
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                             : jsc_value_to_json(value, 0));
    // The text can be null if the conversion fails; an empty string is then passed on. The script
    // context goes along because the answer must be created in it.
    self->app_.handle_message(*self, text ? text.get() : "", reply, jsc_value_get_context(value));
    return TRUE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer p) {
    // Other decisions, such as those on responses, get WebKit's default treatment.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* self = static_cast<GtkWindowImpl*>(p);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The window shows the program's own page only: a file dropped on it, or a link out of it,
    // must not replace the page (and with it the reminders) by something else.
    if (uri && is_under_origin(self->app_.page_origin(), uri)) return FALSE;
    // Reached also when the request has no address. TRUE tells WebKit that the decision has been
    // made here.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    // Committed is the point where the new document takes the place of the old one. Acting at an
    // earlier stage would drop the old page's state for a navigation that may still fail.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // The first commit is the page this window was created with, so there is no older page to
    // clean up after. Later commits, a reload included, go to page_replaced.
    if (self->first_load_) {
        self->first_load_ = false;
        return;
    }
    self->app_.page_replaced(*self);
}

// ---- App ---------------------------------------------------------------------------------

GtkApp::GtkApp(ShellContext context, Hooks hooks)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      dispatcher_(context_.grant, random_token()) {
    // Moves the handler out of hooks_, which keeps only the setup hook and the window listeners
    // from here on.
    dispatcher_.set_program_handler(std::move(hooks_.invoke_handler));
    // Automation (WebDriver) only when explicitly asked for.
    automation_ = g_strcmp0(g_getenv("PELLIWIG_AUTOMATION"), "1") == 0;
}

GtkApp::~GtkApp() = default;

Outcome GtkApp::init_runtime() {
    // Windows are placed and kept in front by the page: prefer X11 (XWayland under Wayland).
    gdk_set_allowed_backends("x11,*");
    // GTK itself draws no GL here and WebKit renders in software; without this, opening the
    // display probes GLX and keeps a second copy of the GL driver's state in this process.
    g_setenv("GDK_GL", "disable", FALSE);
    // Opens the display, so the backend choice and GDK_GL must be settled before it. The FALSE
    // given to g_setenv leaves a GDK_GL value from the user's environment in force.
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{"cannot open a display (is DISPLAY set?)"};
    }
    register_core_commands(*this);
    register_tray_commands(*this);
    add_test_page_settings();
    return Ok{};
}

void GtkApp::add_test_page_settings() {
    // Under automation only: a test points the page at its own private backend. A normal run
    // keeps the settings compiled into the page.
    const char* text = g_getenv("PELLIWIG_PAGE_SETTINGS");
    if (!automation_ || !text) return;
    // Parsing without exceptions turns malformed text into a discarded value, which fails the
    // object check just as valid JSON such as [1] does.
    json settings = json::parse(text, nullptr, false);
    if (!settings.is_object()) {
        std::fprintf(stderr, "pelliwig: PELLIWIG_PAGE_SETTINGS is not a JSON object; ignored\n");
        return;
    }
    // Goes in as a page script and so runs before the page's own code. init_runtime comes before
    // the services start, so this precedes the scripts they add.
    add_page_script("window.__PELLIWIG_PAGE_SETTINGS__ = Object.freeze(" + settings.dump() + ");");
}

std::string GtkApp::page_origin() const { return std::string(kScheme) + "://" + kHost; }

void GtkApp::register_command(const std::string& key, CommandFn fn) {
    dispatcher_.add(key, std::move(fn));
}

void GtkApp::add_page_script(std::string source) { page_scripts_.push_back(std::move(source)); }

// Returns a borrowed pointer that is valid until finish clears the windows, or null for an unknown
// label. A window is not found while its constructor is still running, because it joins the list
// afterwards.
Window* GtkApp::get_window(const std::string& label) {
    for (auto& w : windows_) {
        if (w->label() == label) return w.get();
    }
    return nullptr;
}

void GtkApp::send_to_channel(const std::string& label, std::uint32_t channel, const json& message) {
    // A message for an unknown window is dropped. The script checks for the bridge object first,
    // so a document without it raises no error. Channel 7 with {"a":1} becomes deliver(7,{"a":1}).
    if (Window* w = get_window(label)) {
        w->eval("window.__PELLIWIG__&&window.__PELLIWIG__.deliver(" + std::to_string(channel) +
                "," + message.dump() + ")");
    }
}

void GtkApp::create_web_context() {
    // A fixed data directory: the page's local storage survives renames and updates.
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), "pelliwig", nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), "pelliwig", nullptr));
    g_mkdir_with_parents(data_dir.get(), 0700);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr);
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
    g_object_unref(data);
    WebKitWebContext* ctx = web_context_.get();
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The scheme must be registered before a view loads from it. The context hands this back to
    // serve_request as a raw pointer, so the app has to outlive the context.
    webkit_web_context_register_uri_scheme(ctx, kScheme, serve_request, this, nullptr);
    // A secure context (the page's crypto needs one); deliberately not "local", which would
    // break module scripts.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(ctx), kScheme);
    if (automation_) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

void GtkApp::serve_request(WebKitURISchemeRequest* request, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    // Everything after the authority: path, query (a fragment never reaches us).
    std::string raw = "/";
    if (auto start = uri.find("://"); start != std::string::npos) {
        auto slash = uri.find('/', start + 3);
        if (slash != std::string::npos) raw = uri.substr(slash);
    }
    auto asset = resolve_asset(*self->context_.assets, raw);
    if (!asset) {
        // The request must be finished on this path too, or the page would wait for it forever.
        // The message names the reduced path, not the raw one.
        GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s",
                                  reduce_request_path(raw).c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    const gsize size = asset->bytes.size();
    // g_bytes_new copies the data, because WebKit reads the stream after this function has
    // returned and asset is gone.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // Headers too, so that the page's own requests see the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", asset->mime_type.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
    // The response takes ownership of the headers, which is why they are not released with the
    // other objects below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer p) {
    // The driver compares this name and version with the capabilities a test asks for.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Pelliwig");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), p);
}

WebKitWebView* GtkApp::on_automation_create_view(WebKitAutomationSession*, gpointer p) {
    // WebKit accepts only a view created as controlled by automation; the window's constructor
    // sets that from the same flag that allows automation here. With no window yet the answer is
    // null.
    auto* self = static_cast<GtkApp*>(p);
    // WebDriver drives the program's own window; it never gets a second one.
    for (auto& w : self->windows_) return w->view();
    return nullptr;
}

void GtkApp::create_windows() {
    for (const auto& record : context_.config.windows) {
        if (!record.create) continue;
        // The unique_ptr keeps a window's address stable when the vector grows, which the GTK
        // callbacks rely on.
        windows_.push_back(std::make_unique<GtkWindowImpl>(*this, record));
    }
}

gboolean GtkApp::on_loop_ready(gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    // From here on exit stops the loop instead of ending the process on the spot.
    self->loop_running_ = true;
    self->create_windows();
    // Runs in the same callback as the window creation. Page messages arrive through the main
    // loop, so setup sees the windows before a page can call a command, unless the hook runs a
    // loop itself.
    if (self->hooks_.setup) {
        if (auto st = self->hooks_.setup(*self); !st) {
            std::fprintf(stderr, "error while running Pelliwig: %s\n", st.error().c_str());
            self->exit(101);
        }
    }
    if (self->on_run_event_) self->on_run_event_(*self);
    // Removes the idle source, so the windows are created only once.
    return G_SOURCE_REMOVE;
}

void GtkApp::run(std::function<void(App&)> on_run_event) {
    on_run_event_ = std::move(on_run_event);
    create_web_context();
    // Queued before the loop starts and run by its first turn, because the start-up work needs a
    // running loop, for instance for exit to quit it.
    g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, this, nullptr);
    if (!exiting_) gtk_main();
    finish();
}

void GtkApp::exit(int code) {
    // The first call decides the exit code and later ones are ignored. That also covers an exit
    // called while finish is tearing things down.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    // Inside the loop this only asks it to stop and returns to the caller; run goes on to finish
    // once the loop has unwound. Outside the loop finish is called directly and exit does not
    // return.
    if (loop_running_ && gtk_main_level() > 0) {
        gtk_main_quit();
    } else {
        finish();
    }
}

void GtkApp::finish() {
    // std::exit does not unwind the stack or destroy this object, so whatever needs an orderly end
    // is released by hand. Resources and trays go while the windows still exist, and the web
    // context goes after the views that use it.
    resources_.clear();
    trays_.clear();
    for (auto& w : windows_) w->hide();
    // Let the web process hand its last storage writes over before the views go.
    windows_.clear();
    web_context_.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exit_code_);
}

void GtkApp::window_event(GtkWindowImpl& window, WindowEvent& event) {
    // Listeners run in the order they were added and share one event, so a later one sees what an
    // earlier one changed.
    for (auto& listener : hooks_.window_listeners) listener(window, event);
}

void GtkApp::page_replaced(GtkWindowImpl&) {
    // The page before held them; a reloaded page makes its own.
    trays_.clear();
    resources_.clear();
    // The hooks run last, when the old page's trays and resources are already gone.
    for (auto& hook : page_reset_hooks_) hook();
}

void GtkApp::handle_message(GtkWindowImpl& window, const std::string& text,
                            WebKitScriptMessageReply* reply, JSCContext* js) {
    // The origin is taken from the view's address at the time of the call, not from the message,
    // so the page cannot state it itself. A view without an address counts as outside the origin.
    const char* uri = webkit_web_view_get_uri(window.view());
    const CallSource source{window.label(), uri && is_under_origin(page_origin(), uri)};
    dispatcher_.dispatch(*this, source, text, script_reply(reply, js));
}

}  // namespace gtk
}  // namespace shell
