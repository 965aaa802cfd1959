#include "lib.hpp"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/program_context.hpp"
#include "services/services.hpp"

namespace pelliwig {

namespace {

constexpr const char* kMainWindow = "main";
constexpr const char* kTrayId = "pelliwig";
// How long a background start waits for the page's tray icon to be shown by a tray host.
constexpr guint kTrayGraceSeconds = 10;

struct ConfigJob {
    config::AssetTable assets;
    std::unique_ptr<shell::ShellContext> context;
    std::string error;
};

void* build_on_thread(void* p) {
    auto* job = static_cast<ConfigJob*>(p);
    try {
        job->context =
            std::make_unique<shell::ShellContext>(config::build_context(std::move(job->assets)));
    } catch (const std::exception& e) {
        job->error = e.what();
    }
    return nullptr;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(101);
}

// The configuration is built on a thread of its own with an 8 MiB stack.
shell::ShellContext build_configuration(config::AssetTable assets) {
    ConfigJob job{std::move(assets), nullptr, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, build_on_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    }
    pthread_setname_np(thread, "pelliwig-config");
    pthread_join(thread, nullptr);
    if (!job.context) fail("failed to create the generated configuration: " + job.error);
    return std::move(*job.context);
}

}  // namespace

bool started_in_background(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--background") return true;
    }
    return false;
}

void show_main_window(shell::App& app) {
    shell::Window* window = app.get_window(kMainWindow);
    if (!window || !window->has_webview()) return;
    // Each step runs whatever the one before did.
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

std::shared_ptr<shell::TrayIcon> find_tray_icon(shell::App& app) {
    return shell::find_tray_icon_by_id(app.trays(), app.resources(), kTrayId);
}

void show_minimized_unless_tray(shell::App& app) {
    shell::Window* window = app.get_window(kMainWindow);
    if (!window || window->is_visible()) return;
    if (auto icon = find_tray_icon(app); icon && icon->hosted()) return;
    (void)window->show_minimized();
}

shell::Outcome on_setup(shell::App& app) {
    if (!started_in_background(shell::process_args())) {
        show_main_window(app);
        return shell::Ok{};
    }
    // Kept hidden, the window can come back through the tray icon only; when by now no tray host
    // shows it (none on the desktop, or still at the sign-in gate), the window waits minimised.
    g_timeout_add_seconds(
        kTrayGraceSeconds,
        [](gpointer p) {
            show_minimized_unless_tray(*static_cast<shell::App*>(p));
            return G_SOURCE_REMOVE;
        },
        &app);
    return shell::Ok{};
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    shell::App& app = window.app();
    // Hidden only while a tray host shows the icon that can bring the window back; with no
    // host on the desktop, closing quits as it does at the sign-in gate.
    if (auto icon = find_tray_icon(app); icon && icon->hosted()) {
        icon.reset();  // the handle is released at once
        (void)window.hide();
        event.prevent_close();
        return;
    }
    app.exit(0);
}

void quit_app(const shell::Invoke& call) {
    // The page's arguments are not read.
    call.app().exit(0);
    call.resolve(nullptr);
}

void stored_item(const shell::Invoke& call) {
    const shell::json& key =
        call.args().is_object() ? call.args().value("key", shell::json()) : shell::json();
    if (!key.is_string()) {
        call.reject("invalid arguments for stored_item: key must be a string");
        return;
    }
    auto stored = shell::stored_page_item(key.get<std::string>());
    if (!stored) {
        call.reject(stored.error());
        return;
    }
    call.resolve(stored.value() ? shell::json(*stored.value()) : shell::json());
}

bool dispatch_command(const shell::Invoke& call) {
    if (call.name() == "quit_app") {
        quit_app(call);
        return true;
    }
    if (call.name() == "stored_item") {
        stored_item(call);
        return true;
    }
    return false;
}

void run() {
    shell::Builder builder;
    builder.service(shell::single_instance(on_second_instance))
        .service(shell::notification())
        .service(shell::autostart({"--background"}))
        .invoke_handler(dispatch_command)
        .setup(on_setup)
        .on_window_event(on_window_event);

    shell::ShellContext context = build_configuration(config::embedded_page_assets());

    auto app = builder.build(std::move(context));
    if (!app) fail("error while starting Pelliwig: " + app.error());
    // Which backend the page was built against, so a wrong build shows before the gate fails.
    std::fprintf(stderr, "pelliwig: the page talks to the backend at %s\n", PELLIWIG_BACKEND_URL);
    app.value()->run([](shell::App&) {});
    std::abort();  // not reached: run ends the process itself
}

}  // namespace pelliwig
