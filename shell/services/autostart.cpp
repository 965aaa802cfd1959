/*
 * Lets the page turn starting at login on and off through one desktop entry in the user's
 * autostart folder. Starting the service works out the path and the entry's values once and copies
 * them into the command handlers, which share no state but the file itself. Enabling writes the
 * entry anew, disabling deletes it, and the query parses it on each call, so changes made by other
 * programs are seen.
 */
#include <glib/gstdio.h>

#include "core/desktop_exec.hpp"
#include "services/services.hpp"

namespace shell {

// A product named "Demo" gives autostart/Demo.desktop under the config directory, which is
// ~/.config by default.
std::string autostart_entry_path(const std::string& product_name) {
    g_autofree gchar* path = g_build_filename(g_get_user_config_dir(), "autostart",
                                              (product_name + ".desktop").c_str(), nullptr);
    return path;
}

namespace {

// The kernel's link names the binary that is running, however it was launched; if it cannot be
// read the result is empty.
std::string program_path() {
    g_autofree gchar* path = g_file_read_link("/proc/self/exe", nullptr);
    return path ? path : "";
}

bool is_enabled(const std::string& path) {
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
    // A missing or malformed key takes the fallback. An entry with neither key counts as enabled
    // (not false, and true), while Hidden=true turns it off whatever the other key says.
    auto flag = [&](const char* key, bool fallback) {
        g_autoptr(GError) e = nullptr;
        const gboolean v = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &e);
        return e ? fallback : static_cast<bool>(v);
    };
    return !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
}

class Autostart final : public Service {
  public:
    explicit Autostart(std::vector<std::string> args) : args_(std::move(args)) {}
    std::string name() const override { return "autostart"; }

    Outcome start(App& app) override {
        const auto& config = app.context().config;
        const std::string path = autostart_entry_path(config.product_name);
        const std::string exec = desktop_exec(program_path(), args_);
        const std::string name = config.product_name;
        const std::string comment = config.summary;
        // The installed icon's name; where none is installed, desktops show their own.
        const std::string icon = config.identifier;

        app.register_command("plugin:autostart|is_enabled",
                             [path](const Invoke& call) { call.resolve(is_enabled(path)); });
        // Captured by copy, because the handler runs long after start() and its locals are gone.
        app.register_command("plugin:autostart|enable", [=](const Invoke& call) {
            g_autofree gchar* dir = g_path_get_dirname(path.c_str());
            // The result is not looked at here: without the folder the save below fails, and the
            // call is rejected with that error.
            g_mkdir_with_parents(dir, 0700);
            g_autoptr(GKeyFile) file = g_key_file_new();
            const char* group = G_KEY_FILE_DESKTOP_GROUP;
            g_key_file_set_string(file, group, "Type", "Application");
            g_key_file_set_string(file, group, "Name", name.c_str());
            g_key_file_set_string(file, group, "Comment", comment.c_str());
            g_key_file_set_string(file, group, "Icon", icon.c_str());
            g_key_file_set_string(file, group, "Exec", exec.c_str());
            g_key_file_set_boolean(file, group, "Terminal", FALSE);
            g_key_file_set_boolean(file, group, "X-GNOME-Autostart-enabled", TRUE);
            g_autoptr(GError) error = nullptr;
            // Written whole or not at all.
            if (!g_key_file_save_to_file(file, path.c_str(), &error)) {
                call.reject("could not write " + path + ": " + error->message);
                return;
            }
            call.resolve();
        });
        app.register_command("plugin:autostart|disable", [path](const Invoke& call) {
            // A file that is already gone is the state asked for, so disabling twice succeeds both
            // times.
            if (g_unlink(path.c_str()) != 0 && errno != ENOENT) {
                call.reject("could not remove " + path + ": " + g_strerror(errno));
                return;
            }
            call.resolve();
        });
        return Ok{};
    }

  private:
    std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Service> autostart(std::vector<std::string> args) {
    return std::make_unique<Autostart>(std::move(args));
}

}  // namespace shell
