// The page's notification object, shown as freedesktop notifications. Sent without waiting on
// the main loop: a hung notification server must not stall the window, the tray or quitting.
#include <gio/gio.h>

#include "core/embedded.hpp"
#include "core/glib_ptr.hpp"
#include "core/text.hpp"
#include "page_scripts.hpp"
#include "services/services.hpp"

namespace shell {

namespace {

// Ten seconds for each D-Bus call. A permission question can make two calls in turn, each with its
// own limit.
constexpr int kNotifyTimeoutMs = 10'000;

// One notification on its way: the page's call is answered when the server replies.
struct Pending {
    // Travels through GLib's callbacks as a bare pointer. Each callback puts it in a unique_ptr
    // first, so that an early return frees it, and releases it only when handing it to the next
    // call.
    Invoke call;
    std::string title;
    std::string body;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Null covers a D-Bus error, a timeout and a reply of the wrong type. The notification id in a
    // good reply is not used; its arrival is enough to resolve the call.
    if (!reply) {
        pending->call.reject(std::string("could not show the notification: ") +
                             (error ? error->message : "unknown error"));
        return;
    }
    pending->call.resolve();
}

void on_bus(GObject*, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
    g_autoptr(GError) error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &error));
    if (!bus) {
        pending->call.reject(std::string("could not show the notification: ") +
                             (error ? error->message : "no session bus"));
        return;
    }
    const std::string app = desktop_text(pending->call.app().context().config.product_name);
    // Servers may read markup in the body: it is escaped.
    g_autofree gchar* body = g_markup_escape_text(pending->body.c_str(), -1);
    // In order: application name, 0 to replace no earlier notification, no icon, title, body, no
    // actions, no hints, and -1 to leave the display time to the server. A null pointer stands for
    // an empty array in the two container places. The strings are copied, so the escaped body may
    // be freed on return.
    GVariant* args = g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", pending->title.c_str(),
                                   body, nullptr, nullptr, -1);
    // The call takes over the floating `args`, and on_reply takes over `pending`, so neither is
    // touched after this.
    g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications",
                           "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                           "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                           kNotifyTimeoutMs, nullptr, on_reply, pending.release());
}

constexpr const char* kServer = "org.freedesktop.Notifications";

// A permission question: answered from whether the session bus has a notification server, or
// can start one. A freedesktop server asks no one, so there is nothing in between.
struct PermissionAsk {
    // `answer` turns "is there a server" into the JSON a given command promises. `bus` is empty
    // until on_permission_bus fills it, and keeps the connection for the second question.
    Invoke call;
    std::function<json(bool)> answer;
    GObjectPtr<GDBusConnection> bus;
};

void on_activatable(GObject* source, GAsyncResult* result, gpointer p) {
    std::unique_ptr<PermissionAsk> ask(static_cast<PermissionAsk*>(p));
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    bool startable = false;
    if (reply) {
        g_autoptr(GVariantIter) names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        // "&s" lends the string from the reply, so it is not freed here, and the walk stops at the
        // first match. With no reply the answer stays false.
        while (!startable && g_variant_iter_next(names, "&s", &name)) {
            startable = g_strcmp0(name, kServer) == 0;
        }
    }
    ask->call.resolve(ask->answer(startable));
}

void on_has_owner(GObject* source, GAsyncResult* result, gpointer p) {
    std::unique_ptr<PermissionAsk> ask(static_cast<PermissionAsk*>(p));
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    gboolean owned = FALSE;
    // A failed question leaves `owned` false and so goes on to the list of startable services,
    // just like a plain no.
    if (reply) g_variant_get(reply, "(b)", &owned);
    if (owned) {
        ask->call.resolve(ask->answer(true));
        return;
    }
    // Fetched before the call below, since C++ does not fix the order in which arguments are
    // evaluated, and `ask.release()` among them would empty `ask`.
    GDBusConnection* bus = ask->bus.get();
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs,
                           nullptr, on_activatable, ask.release());
}

void on_permission_bus(GObject*, GAsyncResult* result, gpointer p) {
    std::unique_ptr<PermissionAsk> ask(static_cast<PermissionAsk*>(p));
    ask->bus.reset(g_bus_get_finish(result, nullptr));
    if (!ask->bus) {
        // Without a session bus no server can be reached, so this is answered as "no server" and
        // not as an error.
        ask->call.resolve(ask->answer(false));
        return;
    }
    GDBusConnection* bus = ask->bus.get();
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kServer),
                           G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
                           on_has_owner, ask.release());
}

CommandFn permission_command(std::function<json(bool)> answer) {
    return [answer = std::move(answer)](const Invoke& call) {
        // Each call gets its own PermissionAsk with a copy of `answer`, so questions in flight at
        // the same time do not share state.
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_permission_bus,
                  new PermissionAsk{call, answer, nullptr});
    };
}

void show_notification(const Invoke& call) {
    const json& args = call.args();
    // The fields may come under "options" or directly as the arguments, so {"options": {"title":
    // "Hi"}} and {"title": "Hi"} show the same notification.
    const json options = args.contains("options") ? args["options"] : args;
    if (!options.is_object()) {
        call.reject("invalid arguments for plugin:notification|notify: options must be an object");
        return;
    }
    // A missing field or one that is not a string becomes empty text and does not reject the call.
    auto text = [&](const char* key) {
        return options.contains(key) && options[key].is_string()
                   ? desktop_text(options[key].get<std::string>())
                   : std::string();
    };
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Pending{call, text("title"), text("body")});
}

class Notification final : public Service {
  public:
    std::string name() const override { return "notification"; }
    Outcome start(App& app) override {
        // A missing notification server is not a start-up failure: each notify reports it.
        auto script = read_text(generated::page_scripts, "/notification.js");
        if (!script) return Error{"its page script is missing from the build"};
        app.add_page_script(*script);
        // Granted while a server can show them; with none, the page shows alerts as off.
        auto granted = permission_command([](bool server) { return json(server); });
        auto state =
            permission_command([](bool server) { return json(server ? "granted" : "prompt"); });
        app.register_command("plugin:notification|is_permission_granted", granted);
        // Requesting asks the person nothing: it gives the same answer as the state queries,
        // "granted" with a server and "prompt" without one, where is_permission_granted answers
        // true or false.
        app.register_command("plugin:notification|request_permission", state);
        app.register_command("plugin:notification|permission_state", state);
        app.register_command("plugin:notification|check_permissions", state);
        app.register_command("plugin:notification|notify", show_notification);
        app.register_command("plugin:notification|show", show_notification);
        return Ok{};
    }
};

}  // namespace

std::unique_ptr<Service> notification() { return std::make_unique<Notification>(); }

}  // namespace shell
