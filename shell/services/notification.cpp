#include <libnotify/notify.h>

#include "core/embedded.hpp"
#include "core/glib_ptr.hpp"
#include "page_scripts.hpp"
#include "services/services.hpp"

namespace shell {

namespace {

// Notification servers may read markup in the body: it is escaped.
void show_notification(const Invoke& call) {
    const json& args = call.args();
    const json options = args.contains("options") ? args["options"] : args;
    if (!options.is_object()) {
        call.reject("invalid arguments for plugin:notification|notify: options must be an object");
        return;
    }
    auto text = [&](const char* key) {
        return options.contains(key) && options[key].is_string() ? options[key].get<std::string>()
                                                                 : std::string();
    };
    const std::string title = text("title");
    g_autofree gchar* body = g_markup_escape_text(text("body").c_str(), -1);
    GObjectPtr<NotifyNotification> n(notify_notification_new(title.c_str(), body, nullptr));
    notify_notification_set_app_name(n.get(), call.app().context().config.product_name.c_str());
    g_autoptr(GError) error = nullptr;
    if (!notify_notification_show(n.get(), &error)) {
        call.reject(std::string("could not show the notification: ") +
                    (error ? error->message : "unknown error"));
        return;
    }
    call.resolve();
}

class Notification final : public Service {
  public:
    std::string name() const override { return "notification"; }
    Outcome start(App& app) override {
        // A missing notification server is not a start-up failure: each notify reports it.
        notify_init(app.context().config.product_name.c_str());
        auto script = read_text(generated::page_scripts, "/notification.js");
        if (!script) return Error{"its page script is missing from the build"};
        app.add_page_script(*script);
        // Like the Windows variant: notifications need no permission here.
        auto granted = [](const Invoke& call) { call.resolve(true); };
        auto state = [](const Invoke& call) { call.resolve("granted"); };
        app.register_command("plugin:notification|is_permission_granted", granted);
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
