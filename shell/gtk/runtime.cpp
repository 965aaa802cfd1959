#include "gtk/runtime.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib/gstdio.h>

#include <malloc.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>

#include "core/asset_path.hpp"
#include "core/data_dir.hpp"
#include "gtk/page_origin.hpp"

namespace shell {

// ---- Builder -----------------------------------------------------------------------------

struct Builder::Parts {
    std::vector<std::unique_ptr<Service>> services;
    gtk::Runtime::Hooks hooks;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::service(std::unique_ptr<Service> s) {
    parts_->services.push_back(std::move(s));
    return *this;
}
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

Result<std::unique_ptr<App>> Builder::build(ShellContext context) {
    auto app = std::make_unique<gtk::Runtime>(std::move(context), std::move(parts_->hooks));
    if (auto st = app->init(); !st) return Error{st.error()};
    // The services first: the single instance hands a second launch over before any display.
    for (auto& s : parts_->services) {
        if (auto st = s->start(*app); !st) return Error{s->name() + ": " + st.error()};
    }
    if (auto st = app->open_display(); !st) return Error{st.error()};
    return std::unique_ptr<App>(std::move(app));
}

namespace gtk {

namespace {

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
    std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                   webkit_script_message_reply_unref);
    std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(js)), g_object_unref);
    return [held, context](const std::string& envelope) {
        g_autoptr(JSCValue) value = jsc_value_new_string(context.get(), envelope.c_str());
        webkit_script_message_reply_return_value(held.get(), value);
    };
}

}  // namespace

// ---- App ---------------------------------------------------------------------------------

Runtime::Runtime(ShellContext context, Hooks hooks)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      dispatcher_(context_.grant, random_token()) {
    dispatcher_.set_program_handler(std::move(hooks_.invoke_handler));
    // Automation (WebDriver) only when explicitly asked for.
    automation_ = g_strcmp0(g_getenv("PELLIWIG_AUTOMATION"), "1") == 0;
}

Runtime::~Runtime() = default;

Outcome Runtime::init() {
    register_core_commands(*this);
    register_tray_commands(*this);
    add_test_page_settings();
    return Ok{};
}

Outcome Runtime::open_display() {
    // Windows are placed and kept in front by the page: prefer X11 (XWayland under Wayland).
    gdk_set_allowed_backends("x11,*");
    // GTK itself draws no GL here and WebKit renders in software; without this, opening the
    // display probes GLX and keeps a second copy of the GL driver's state in this process.
    g_setenv("GDK_GL", "disable", FALSE);
    // The page is never composited (acceleration stays off), so WebKit's DMA-BUF renderer would
    // carry no frame; without it neither process sets up EGL for it at start-up.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // The web and network processes take our environment. Our page's script is light (a tick a
    // second, handlers): it runs in the interpreter, without the compilers, whose code and data
    // cost MBs in each process and gain it nothing measurable; on the system allocator, which
    // gives freed pages back where the engine's own keeps them cached, and wakes less at rest;
    // with large blocks mapped apart and a heap trimmed early, so what the page's start takes
    // for a moment goes back, and in two arenas rather than one per thread. A value already set
    // is kept.
    g_setenv("JSC_useJIT", "0", FALSE);
    g_setenv("JSC_useDFGJIT", "0", FALSE);
    g_setenv("Malloc", "1", FALSE);
    g_setenv("GLIBC_TUNABLES",
             "glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=131072:"
             "glibc.malloc.arena_max=2",
             FALSE);
    // The script heap is a few MB: one thread marks it in a few ms. By default each collection
    // (about one a minute at rest) wakes a marking thread per core, made anew each time.
    g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
    // A full collection drops the compiled form of each function not run in the last seconds,
    // and the heartbeat and the tray, a minute or so apart, then made theirs again: with it
    // kept, the page at rest collects about a third as often.
    g_setenv("JSC_forceCodeBlockLiveness", "1", FALSE);
    // The window's class (both halves) is the identifier, which also names the installed
    // launcher entry: that is how a desktop groups the window under its launcher.
    const std::string& id = context_.config.identifier;
    if (!id.empty()) g_set_prgname(id.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{"cannot open a display (is DISPLAY set?)"};
    }
    if (!id.empty()) gdk_set_program_class(id.c_str());
    return Ok{};
}

void Runtime::add_test_page_settings() {
    // Under automation only: a test points the page at its own private backend. A normal run
    // keeps the settings compiled into the page.
    const char* text = g_getenv("PELLIWIG_PAGE_SETTINGS");
    if (!automation_ || !text) return;
    json settings = json::parse(text, nullptr, false);
    if (!settings.is_object()) {
        std::fprintf(stderr, "pelliwig: PELLIWIG_PAGE_SETTINGS is not a JSON object; ignored\n");
        return;
    }
    std::fprintf(stderr, "pelliwig: under automation the page's settings are replaced: %s\n",
                 settings.dump().c_str());
    add_page_script("window.__PELLIWIG_PAGE_SETTINGS__ = Object.freeze(" + settings.dump() + ");");
}

std::string Runtime::page_origin() const { return std::string(kScheme) + "://" + kHost; }

void Runtime::register_command(const std::string& key, CommandFn fn) {
    dispatcher_.add(key, std::move(fn));
}

void Runtime::add_page_script(std::string source) { page_scripts_.push_back(std::move(source)); }

Window* Runtime::get_window(const std::string& label) {
    for (auto& w : windows_) {
        if (w->label() == label) return w.get();
    }
    return nullptr;
}

void Runtime::send_to_channel(const std::string& label, std::uint32_t channel,
                              const json& message) {
    if (Window* w = get_window(label)) {
        w->eval("window.__PELLIWIG__&&window.__PELLIWIG__.deliver(" + std::to_string(channel) +
                "," + message.dump() + ")");
    }
}

void Runtime::create_web_context() {
    // A fixed data directory: the page's local storage survives renames and updates.
    const std::string data_dir = page_data_dir();
    g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "pelliwig", nullptr);
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir, nullptr);
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
    WebKitWebContext* ctx = web_context_.get();
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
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

void Runtime::serve_request(WebKitURISchemeRequest* request, gpointer p) {
    auto* self = static_cast<Runtime*>(p);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    // Everything after the authority: path, query (a fragment never reaches us).
    std::string raw = "/";
    if (auto start = uri.find("://"); start != std::string::npos) {
        auto slash = uri.find('/', start + 3);
        if (slash != std::string::npos) raw = uri.substr(slash);
    }
    auto asset = resolve_asset(*self->context_.assets, raw);
    self->settle_later();
    if (!asset) {
        g_autoptr(GError) err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s",
                                            reduce_request_path(raw).c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        return;
    }
    const gsize size = asset->bytes.size();
    g_autoptr(GBytes) bytes = g_bytes_new(asset->bytes.data(), size);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // Headers too, so that the page's own requests see the type (the response takes them over).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", asset->mime_type.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// The page's files are read at its load (a font now and then later), and its messages come in
// bursts; the engine drops the script context it reads them in after 10 to 20 s without one.
// Once all that has been quiet for a while, what it took is given back: the compressed files'
// pages, and the C library heap's free pages, which it keeps otherwise. A burst only moves the
// time of the last activity; the one timer looks at it when it fires.
void Runtime::settle_later() {
    last_activity_us_ = g_get_monotonic_time();
    if (!settle_source_) settle_source_ = g_timeout_add_seconds(kSettleSeconds, on_settled, this);
}

gboolean Runtime::on_settled(gpointer p) {
    auto* self = static_cast<Runtime*>(p);
    const gint64 quiet_us = g_get_monotonic_time() - self->last_activity_us_;
    const gint64 left_us = kSettleSeconds * G_USEC_PER_SEC - quiet_us;
    if (left_us > 0) {
        const auto left_s = static_cast<guint>((left_us + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC);
        self->settle_source_ = g_timeout_add_seconds(left_s, on_settled, self);
        return G_SOURCE_REMOVE;
    }
    self->settle_source_ = 0;
    self->context_.assets->release();
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

void Runtime::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer p) {
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Pelliwig");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), p);
}

WebKitWebView* Runtime::on_automation_create_view(WebKitAutomationSession*, gpointer p) {
    auto* self = static_cast<Runtime*>(p);
    // WebDriver drives the program's own window; it never gets a second one.
    for (auto& w : self->windows_) return w->view();
    return nullptr;
}

void Runtime::create_windows() {
    for (const auto& record : context_.config.windows) {
        if (!record.create) continue;
        windows_.push_back(std::make_unique<PageWindow>(*this, record));
    }
}

gboolean Runtime::on_loop_ready(gpointer p) {
    auto* self = static_cast<Runtime*>(p);
    self->loop_running_ = true;
    self->create_windows();
    if (self->hooks_.setup) {
        if (auto st = self->hooks_.setup(*self); !st) {
            std::fprintf(stderr, "error while running Pelliwig: %s\n", st.error().c_str());
            self->exit(101);
        }
    }
    if (self->on_run_event_) self->on_run_event_(*self);
    return G_SOURCE_REMOVE;
}

gboolean Runtime::on_quit_signal(gpointer self) {
    static_cast<Runtime*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
}

void Runtime::run(std::function<void(App&)> on_run_event) {
    on_run_event_ = std::move(on_run_event);
    // A session logging out, Ctrl+C and a closed terminal end the program as Quit does: the
    // page's storage flushed, the tray's files removed, exit code 0.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, on_quit_signal, this);
    create_web_context();
    g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, this, nullptr);
    if (!exiting_) gtk_main();
    finish();
}

void Runtime::exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (loop_running_ && gtk_main_level() > 0) {
        gtk_main_quit();
    } else {
        finish();
    }
}

void Runtime::finish() {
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

void Runtime::window_event(PageWindow& window, WindowEvent& event) {
    for (auto& listener : hooks_.window_listeners) listener(window, event);
}

void Runtime::page_replaced(PageWindow& window) {
    // The old page can no longer put back a window it popped up.
    window.put_back_placement();
    // The page before held them; a reloaded page makes its own.
    trays_.clear();
    resources_.clear();
    for (auto& hook : page_reset_hooks_) hook();
}

void Runtime::handle_message(PageWindow& window, const std::string& text,
                             WebKitScriptMessageReply* reply, JSCContext* js) {
    const char* uri = webkit_web_view_get_uri(window.view());
    const CallSource source{window.label(), uri && is_under_origin(page_origin(), uri)};
    dispatcher_.dispatch(*this, source, text, script_reply(reply, js));
    settle_later();
}

}  // namespace gtk
}  // namespace shell
