#include "gtk/page_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/asset_path.hpp"
#include "gtk/page_settings.hpp"
#include "gtk/runtime.hpp"
#include "page_scripts.hpp"

namespace shell::gtk {

namespace {

// A view drawn see-through where its page draws nothing.
constexpr GdkRGBA kClear{0, 0, 0, 0};

// The name the bridge posts its messages to.
constexpr const char* kHandler = "pelliwig";

std::string page_script(const char* path) {
    auto text = read_text(generated::page_scripts, path);
    if (!text) {
        std::fprintf(stderr, "pelliwig: page script %s is missing from the build\n", path);
        return {};
    }
    return *text;
}

void set_size_limits(GtkWindow* win, const WindowRecord& record) {
    GdkGeometry g{};
    int hints = 0;
    if (record.min_width || record.min_height) {
        g.min_width = static_cast<int>(record.min_width.value_or(0));
        g.min_height = static_cast<int>(record.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (record.max_width || record.max_height) {
        g.max_width = static_cast<int>(record.max_width.value_or(G_MAXINT16));
        g.max_height = static_cast<int>(record.max_height.value_or(G_MAXINT16));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(win, nullptr, &g, static_cast<GdkWindowHints>(hints));
}

// As the engine itself tells the page which colour scheme the desktop prefers.
bool desktop_prefers_dark(GtkWidget* widget) {
    GtkSettings* settings = gtk_widget_get_settings(widget);
    gboolean prefer_dark = FALSE;
    g_autofree gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    if (prefer_dark) return true;
    const char* forced = g_getenv("GTK_THEME");
    if (forced && g_str_has_suffix(forced, ":dark")) return true;
    return theme && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, "-Dark"));
}

// Resolves once the page's first frame is on screen: the document parsed and its scripts run,
// then one animation frame, whose paint comes before the next task.
constexpr const char* kFirstFrameScript = R"(
await new Promise((done) => {
  if (document.readyState === "loading") addEventListener("DOMContentLoaded", done, { once: true });
  else done();
});
await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
)";

// The pixels stay the context's: it outlives every window, and a copy would double them.
GdkPixbuf* new_pixbuf(const Icon& icon) {
    g_autoptr(GBytes) bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                     icon.width * 4);
}

// Every size we have, so docks and overviews pick a sharp one rather than scaling one up.
void set_icons(GtkWindow* win, const ShellContext& context) {
    GList* list = nullptr;
    for (const auto& icon : context.window_icons) {
        if (!icon.rgba.empty()) list = g_list_append(list, new_pixbuf(icon));
    }
    if (!list && context.default_window_icon && !context.default_window_icon->rgba.empty()) {
        list = g_list_append(list, new_pixbuf(*context.default_window_icon));
    }
    if (list) gtk_window_set_icon_list(win, list);
    g_list_free_full(list, g_object_unref);
}

}  // namespace

PageWindow::PageWindow(Runtime& runtime, const WindowRecord& record)
    : runtime_(runtime), record_(record) {
    create_content_manager();
    create_view();
    connect_view_signals();
    // The load first: the web process starts while the window is made.
    webkit_web_view_load_uri(view_, page_url().c_str());
    create_toplevel();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    cover_first_frame();
    connect_window_signals();
    // Realised now so position, size and monitor queries answer while it is still hidden.
    gtk_widget_realize(window_);
    set_window_background(cover_ ? &*cover_ : nullptr);
    if (record_.visible) show();
}

void PageWindow::create_toplevel() {
    const WindowRecord& record = record_;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_window_set_title(win, record.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(record.width),
                                static_cast<int>(record.height));
    set_size_limits(win, record);
    if (record.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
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
        GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
        if (visual) gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
    }
    set_icons(win, runtime_.context());
}

// A transparent window shows nothing where its page has not drawn yet: on a compositing desktop
// an empty frame, elsewhere whatever was beneath. Until the page's first frame the window is
// filled with the background the page declares for the desktop's colour scheme.
void PageWindow::cover_first_frame() {
    const std::string path = page_path();
    if (!record_.transparent || path.empty()) return;
    const AssetProvider& assets = *runtime_.context().assets;
    const auto asset_path = resolve_asset_path(assets, path);
    if (!asset_path) return;
    const auto color = assets.theme_color(*asset_path, desktop_prefers_dark(window_));
    GdkRGBA rgba;
    if (!color || !gdk_rgba_parse(&rgba, color->c_str())) return;
    cover_ = rgba;
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_cover), this);
    // The view too: mapped before its page has drawn, it would otherwise show its first
    // see-through frame over the fill.
    webkit_web_view_set_background_color(view_, &rgba);
}

gboolean PageWindow::on_draw_cover(GtkWidget*, cairo_t* cr, gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    if (self->cover_) {
        gdk_cairo_set_source_rgba(cr, &*self->cover_);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    return FALSE;
}

// cairo hands the page's pixels to the X server through a shared-memory pool and takes a block
// back only once it has seen the server handle the request that used it; every block once
// written stays resident. A large frame drawn while the last one may still be in flight would
// write a fresh block (the start repaints the whole window several times in quick succession), so
// it waits for the server first: a round trip only for large frames, rare at rest.
gboolean PageWindow::on_draw_catch_up(GtkWidget* widget, cairo_t* cr, gpointer) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkRectangle clip;
    if (!GDK_IS_X11_DISPLAY(display) || !gdk_cairo_get_clip_rectangle(cr, &clip)) return FALSE;
    const gint64 area =
        gint64{gtk_widget_get_allocated_width(widget)} * gtk_widget_get_allocated_height(widget);
    Display* x = gdk_x11_display_get_xdisplay(display);
    if (gint64{clip.width} * clip.height * 4 >= area &&
        LastKnownRequestProcessed(x) + 1 < NextRequest(x)) {
        gdk_display_sync(display);
    }
#else
    (void)widget;
    (void)cr;
#endif
    return FALSE;
}

// What the display server fills the window with before the shell has drawn into it: the first
// frame after mapping can wait on the page's web process.
void PageWindow::set_window_background(const GdkRGBA* color) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (color) {
        gdk_window_set_background_rgba(gdk, color);
    } else {
        gdk_window_set_background_pattern(gdk, nullptr);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void PageWindow::wait_for_first_frame() {
    if (!cover_) return;
    if (first_frame_) g_cancellable_cancel(first_frame_.get());
    first_frame_.reset(g_cancellable_new());
    // In a world of its own, so nothing of the page can answer in its stead.
    webkit_web_view_call_async_javascript_function(view_, kFirstFrameScript, -1, nullptr,
                                                   "pelliwig-shell", nullptr, first_frame_.get(),
                                                   on_first_frame, this);
}

void PageWindow::on_first_frame(GObject* view, GAsyncResult* result, gpointer p) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<PageWindow*>(p);
    // The page shows itself now (or never will: a failed load shows the engine's own page).
    self->cover_.reset();
    webkit_web_view_set_background_color(self->view_, &kClear);
    self->set_window_background(nullptr);
    gtk_widget_queue_draw(self->window_);
}

void PageWindow::create_content_manager() {
    content_.reset(webkit_user_content_manager_new());
    // The bridge first, then the drag regions, then the services' scripts; all before the
    // page's own script, in our own page's top frame only.
    const json bridge_args = {{"label", record_.label}, {"token", runtime_.token()}};
    std::vector<std::string> scripts;
    scripts.push_back(page_script("/bridge.js") + "(" + bridge_args.dump() + ");\n");
    scripts.push_back(page_script("/drag.js"));
    for (const auto& s : runtime_.page_scripts()) scripts.push_back(s);
    const std::string allow = runtime_.page_origin() + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    for (const auto& source : scripts) {
        g_autoptr(WebKitUserScript) script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content_.get(), script);
    }
    g_signal_connect(content_.get(), "script-message-with-reply-received::pelliwig",
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kHandler,
                                                                           nullptr);
}

void PageWindow::create_view() {
    g_autoptr(WebKitSettings) settings = new_page_settings(runtime_.automation());
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime_.web_context(),
                     "user-content-manager", content_.get(), "settings", settings,
                     "is-controlled-by-automation", runtime_.automation(), nullptr));
    if (record_.transparent) webkit_web_view_set_background_color(view_, &kClear);
}

void PageWindow::connect_view_signals() {
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
}

void PageWindow::connect_window_signals() {
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_catch_up), nullptr);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
}

// The record's page as a path of the program's own files; empty for a page elsewhere.
std::string PageWindow::page_path() const {
    const std::string& url = record_.url;
    if (url.find("://") != std::string::npos) return {};
    return (url.starts_with("/") ? "" : "/") + url;
}

// A page path of the record is taken under the program's origin; a full URL as it is.
std::string PageWindow::page_url() const {
    const std::string path = page_path();
    return path.empty() ? record_.url : runtime_.page_origin() + path;
}

App& PageWindow::app() const { return runtime_; }

PageWindow::~PageWindow() {
    if (first_frame_) g_cancellable_cancel(first_frame_.get());
    if (reload_source_) g_source_remove(reload_source_);
    if (window_) gtk_widget_destroy(window_);
}

Outcome PageWindow::show() {
    // Filled with the page's background, the window maps at once and the page paints into it as
    // soon as it can; without the fill it would show blank until its page has loaded.
    if (!loaded_ && !cover_) {
        show_on_load_ = true;
        return Ok{};
    }
    // Back as it was hidden: the window record's centring is for the first show only.
    if (hidden_) {
        gtk_window_move(gtk_window(), hidden_->rect.x, hidden_->rect.y);
        if (hidden_->maximised) {
            gtk_window_maximize(gtk_window());
        } else {
            gtk_window_unmaximize(gtk_window());
        }
    }
    hidden_.reset();
    // The window manager drops a withdrawn window's state and GTK takes that as the window's
    // own wish, so the window would come back no longer in front.
    gtk_window_set_keep_above(gtk_window(), always_on_top);
    gtk_widget_show(window_);
    if (!shown_once_) {
        shown_once_ = true;
        gtk_window_set_position(gtk_window(), GTK_WIN_POS_NONE);
    }
    return Ok{};
}
Outcome PageWindow::hide() {
    show_on_load_ = focus_on_load_ = false;
    if (gtk_widget_get_visible(window_)) {
        // Hidden straight after a restore, the window manager may not have maximised it yet.
        hidden_ = maximising_ ? *maximising_ : current_placement();
    }
    maximising_.reset();
    pending_.clear();
    gtk_widget_hide(window_);
    return Ok{};
}
Placement PageWindow::current_placement() const {
    Placement p;
    gtk_window_get_position(gtk_window(), &p.rect.x, &p.rect.y);
    gtk_window_get_size(gtk_window(), &p.rect.width, &p.rect.height);
    p.maximised = gtk_window_is_maximized(gtk_window()) || maximising_;
    if (!p.maximised) p.rect = pending_.over(p.rect, g_get_monotonic_time());
    return p;
}
void PageWindow::ask_size(int width, int height) {
    // GTK holds the window to the record's limits itself; the ask is what it will request.
    const WindowRecord& r = record_;
    if (r.max_width) width = std::min(width, static_cast<int>(*r.max_width));
    if (r.max_height) height = std::min(height, static_cast<int>(*r.max_height));
    if (r.min_width) width = std::max(width, static_cast<int>(*r.min_width));
    if (r.min_height) height = std::max(height, static_cast<int>(*r.min_height));
    width = std::max(1, width);
    height = std::max(1, height);
    if (gtk_widget_get_mapped(window_)) pending_.size_asked(width, height, g_get_monotonic_time());
    gtk_window_resize(gtk_window(), width, height);
}
void PageWindow::ask_position(int x, int y) {
    if (gtk_widget_get_mapped(window_)) pending_.position_asked(x, y, g_get_monotonic_time());
    gtk_window_move(gtk_window(), x, y);
}
std::pair<int, int> PageWindow::read_position() {
    const bool hidden = hidden_ && !gtk_widget_get_visible(window_);
    const Placement p = hidden ? *hidden_ : current_placement();
    read_position_ = {p.rect.x, p.rect.y};
    read_maximised_ = p.maximised;
    read_hidden_ = !is_visible() || is_minimized();
    return *read_position_;
}
std::pair<int, int> PageWindow::read_size() {
    // While hidden GTK answers the unmaximised size: a hidden maximised window keeps its own.
    const bool hidden = hidden_ && !gtk_widget_get_visible(window_);
    const Placement p = hidden ? *hidden_ : current_placement();
    read_size_ = {p.rect.width, p.rect.height};
    return *read_size_;
}
void PageWindow::page_changes_placement() {
    if (!placement_memory.holds()) {
        const bool hidden = hidden_ && !gtk_widget_get_visible(window_);
        Placement before = hidden ? *hidden_ : current_placement();
        // What the page read is what its restore sets back.
        if (read_position_ && read_size_) {
            before = {{read_position_->first, read_position_->second, read_size_->first,
                       read_size_->second},
                      read_maximised_};
        }
        placement_memory.changing(before, read_position_ && read_size_ && read_hidden_);
    }
    read_position_.reset();
    read_size_.reset();
    if (hidden_ && !gtk_widget_get_visible(window_)) {
        hidden_->maximised = false;
        return;
    }
    if (maximising_ || gtk_window_is_maximized(gtk_window())) gtk_window_unmaximize(gtk_window());
    maximising_.reset();
}
void PageWindow::move(int x, int y) {
    const bool hidden = hidden_ && !gtk_widget_get_visible(window_);
    const auto back = placement_memory.position_set(x, y);
    if (hidden) {
        hidden_->rect.x = x;
        hidden_->rect.y = y;
        if (back) hidden_->maximised = back->maximised;
    }
    ask_position(x, y);
    if (back && back->maximised && !hidden) {
        maximising_ = back;
        gtk_window_maximize(gtk_window());
    }
}
void PageWindow::resize(int width, int height) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (monitor) {
        // Larger than the screen shows nothing more, and a page asking for a huge window
        // would take its web process down.
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        width = std::min(width, g.width);
        height = std::min(height, g.height);
    }
    placement_memory.size_set(width, height);
    if (hidden_ && !gtk_widget_get_visible(window_)) {
        hidden_->rect.width = width;
        hidden_->rect.height = height;
    }
    ask_size(width, height);
}
void PageWindow::put_back_placement() {
    read_position_.reset();
    read_size_.reset();
    const bool hide_again = placement_memory.was_hidden();
    const auto back = placement_memory.take();
    if (!back) return;
    // The pop-up kept the window in front; the new page sets its own choice again.
    always_on_top = record_.always_on_top;
    gtk_window_set_keep_above(gtk_window(), always_on_top);
    if (hidden_ && !gtk_widget_get_visible(window_)) {
        hidden_ = back;
        return;
    }
    if (maximising_ || gtk_window_is_maximized(gtk_window())) gtk_window_unmaximize(gtk_window());
    maximising_.reset();
    ask_size(back->rect.width, back->rect.height);
    ask_position(back->rect.x, back->rect.y);
    if (back->maximised) {
        maximising_ = back;
        gtk_window_maximize(gtk_window());
    }
    if (!hide_again) return;
    // Hidden before the pop-up, as the page's restore would have left it: with no tray icon on
    // the desktop to bring it back, minimised instead.
    if (tray_shown(runtime_)) {
        (void)hide();
    } else {
        gtk_window_iconify(gtk_window());
    }
}
Outcome PageWindow::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return Ok{};
}
Outcome PageWindow::show_minimized() {
    // Iconified before it is mapped, the window is mapped iconic: a later request could be lost
    // on a window the window manager has not taken on yet.
    gtk_window_iconify(gtk_window());
    return show();
}
Outcome PageWindow::set_focus() {
    if (show_on_load_) {
        focus_on_load_ = true;
        return Ok{};
    }
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !gtk_widget_get_visible(window_)) return Error{"window is not shown"};
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    return Ok{};
}
// A window waiting for its page to show counts as shown.
bool PageWindow::is_visible() const { return show_on_load_ || gtk_widget_get_visible(window_); }
bool PageWindow::is_minimized() const {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}
void PageWindow::eval(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

gboolean PageWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    WindowEvent event{WindowEventKind::CloseRequested};
    self->runtime_.window_event(*self, event);
    if (!event.close_prevented) {
        // The window is kept for the shell's clean-up at exit; closing it hides it.
        (void)self->hide();
    }
    return TRUE;
}

gboolean PageWindow::on_press(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS) {
        self->last_press = {e->button, e->x_root, e->y_root, e->time};
    }
    return FALSE;
}

gboolean PageWindow::on_release(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    if (e->button == self->last_press.button) self->last_press = {};
    return FALSE;
}

void PageWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                           gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    if (self->reload_source_) return;
    // A dead page runs no reminders and answers neither Quit nor the tray: load it again,
    // waiting longer each time it ends again soon after.
    const gint64 now = g_get_monotonic_time();
    self->quick_reloads_ =
        now - self->last_reload_ < 60 * G_USEC_PER_SEC ? std::min(self->quick_reloads_ + 1, 8) : 0;
    const guint delay_ms = 200u << self->quick_reloads_;
    std::fprintf(stderr, "pelliwig: the page's web process ended; loading it again in %u ms\n",
                 delay_ms);
    self->reload_source_ = g_timeout_add(delay_ms, reload_page, self);
}

gboolean PageWindow::reload_page(gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    self->reload_source_ = 0;
    self->last_reload_ = g_get_monotonic_time();
    // The page and everything it held (tray icon, menus, channels) start afresh.
    self->runtime_.page_replaced(*self);
    webkit_web_view_reload(self->view_);
    return G_SOURCE_REMOVE;
}

gboolean PageWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    self->pending_.size_seen(e->width, e->height);
    if (self->pending_.position_pending()) {
        int x = 0, y = 0;
        gtk_window_get_position(self->gtk_window(), &x, &y);
        self->pending_.position_seen(x, y);
    }
    return FALSE;
}

gboolean PageWindow::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    if (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) self->maximising_.reset();
    if (e->changed_mask & GDK_WINDOW_STATE_FOCUSED) {
        WindowEvent event{WindowEventKind::Focused};
        event.focused = (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
        self->runtime_.window_event(*self, event);
    }
    return FALSE;
}

gboolean PageWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    // The bridge sends JSON text; anything else is read as a value and turned into JSON.
    g_autofree gchar* text =
        jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    self->runtime_.handle_message(*self, text ? text : "", reply, jsc_value_get_context(value));
    return TRUE;
}

gboolean PageWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer p) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* self = static_cast<PageWindow*>(p);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The window shows the program's own page only: a file dropped on it, or a link out of it,
    // must not replace the page (and with it the reminders) by something else.
    if (uri && is_under_origin(self->runtime_.page_origin(), uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void PageWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<PageWindow*>(p);
    // Loaded (or failed to): a window that waited for its page maps now.
    if (event == WEBKIT_LOAD_FINISHED && !self->loaded_) {
        self->loaded_ = true;
        if (std::exchange(self->show_on_load_, false)) {
            (void)self->show();
            if (std::exchange(self->focus_on_load_, false)) (void)self->set_focus();
        }
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A page that ended before its first frame: the next one is waited for.
    self->wait_for_first_frame();
    if (self->first_load_) {
        self->first_load_ = false;
        return;
    }
    self->runtime_.page_replaced(*self);
}

}  // namespace shell::gtk
