/*
 * Builds a catalogue of permissions and turns a list of permission references into the commands
 * they allow or deny. permission_catalogue derives its entries from one static table,
 * main_capability supplies a list of references, and resolve_grant expands such a list against a
 * catalogue, following sets into their members until it reaches single permissions. Commands are
 * written with underscores in the table and in the grant, with hyphens inside permission names. A
 * reference that cannot be resolved throws std::runtime_error rather than being skipped.
 */
#include "config/grant.hpp"

#include <algorithm>
#include <stdexcept>

namespace pelliwig::config {

namespace {

using Commands = std::vector<std::string>;

// One row of the table. Commands of both lists get an allow and a deny permission; the lists
// differ in whether the service's default set includes the command, so a withheld one can still be
// granted by its own name.
struct ServiceCommands {
    std::string service;  // "core:window", "notification", ...
    Commands granted;     // through the service's default set
    Commands withheld;    // offered, outside the default set
};

// Every command the page's library knows, those of other systems included (the "nsapp" menus
// and the dock are macOS's, activity and scene names mobile ones); the shell answers a few.
const std::vector<ServiceCommands>& service_table() {
    // Built on the first call and shared from then on. Moving a command from a row's second list
    // to its first grants it to whoever references that service's default set, and for the core
    // services also to whoever references core:default.
    static const std::vector<ServiceCommands> table = {
        {"core:app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"},
         {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
          "fetch_profile_identifiers", "remove_data_store", "remove_profile", "set_app_theme",
          "set_dock_visibility"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
        {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"core:menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         {}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory", "resolve_external_bin"},
         {}},
        {"core:resources", {"close"}, {}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_templated", "set_icon_with_as_template", "set_menu", "set_native_icon",
          "set_show_menu_on_left_click", "set_show_menu_on_right_click", "set_temp_dir_path",
          "set_title", "set_tooltip", "set_visible", "show_menu"},
         {}},
        {"core:webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
          "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
          "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_show"}},
        {"core:window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"},
         // The nine granted one by one come first; the rest stays withheld.
         {"show",
          "hide",
          "set_focus",
          "unminimize",
          "set_position",
          "set_size",
          "set_always_on_top",
          "set_visible_on_all_workspaces",
          "start_dragging",
          "center",
          "close",
          "create",
          "destroy",
          "maximize",
          "minimize",
          "request_user_attention",
          "set_always_on_bottom",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_effects",
          "set_enabled",
          "set_focusable",
          "set_fullscreen",
          "set_fullscreen_on_monitor",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_overlay_icon",
          "set_progress_bar",
          "set_resizable",
          "set_shadow",
          "set_simple_fullscreen",
          "set_size_constraints",
          "set_skip_taskbar",
          "set_theme",
          "set_title",
          "set_title_bar_style",
          "start_resize_dragging",
          "toggle_maximize",
          "unmaximize"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "remove_listener",
          "request_permission", "show"},
         {}},
        {"autostart", {"disable", "enable", "is_enabled"}, {}},
    };
    return table;
}

// From command to permission spelling: set_always_on_top becomes set-always-on-top.
std::string kebab(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}
// The way back to command spelling. Commands stored by permission_catalogue already have
// underscores and pass unchanged; the call in expand matters for a catalogue that stores them with
// hyphens.
std::string snake(std::string s) {
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

// "core:window" -> "window"; "notification" -> "notification".
std::string short_name(const std::string& service) {
    // Drops the five characters of the prefix. Plain "core" has no colon, so it stays whole.
    return service.starts_with("core:") ? service.substr(5) : service;
}

}  // namespace

shell::PermissionCatalogue permission_catalogue() {
    shell::PermissionCatalogue catalogue;
    // This reference is held while the loop inserts more services, so `services` must be a
    // container whose insertions leave references to its elements valid, as those of std::map do.
    auto& core = catalogue.services["core"];
    for (const auto& s : service_table()) {
        auto& service = catalogue.services[s.service];
        auto& defaults = service.sets["default"];
        auto add = [&](const std::string& cmd, bool in_default) {
            // For core:window and set_focus this makes allow-set-focus, and the next line
            // deny-set-focus, each holding the one command in its underscore form.
            service.permissions["allow-" + kebab(cmd)].allow = {cmd};
            service.permissions["deny-" + kebab(cmd)].deny = {cmd};
            // Stored without the service's name; expand puts that in front before it looks the
            // member up.
            if (in_default) defaults.push_back("allow-" + kebab(cmd));
        };
        for (const auto& c : s.granted) add(c, true);
        for (const auto& c : s.withheld) add(c, false);
    }
    // These are full references because they lead to other services: a member without a colon
    // would be looked up in `core` itself. A core service added to the table stays out of this set
    // until it is listed here too.
    core.sets["default"] = {"core:path:default",      "core:event:default", "core:window:default",
                            "core:webview:default",   "core:app:default",   "core:image:default",
                            "core:resources:default", "core:menu:default",  "core:tray:default"};
    return catalogue;
}

// Each reference must exist in the catalogue it is resolved against, since resolve_grant throws at
// the first unknown one. notification and autostart are named here because core:default does not
// include them.
std::vector<std::string> main_capability() {
    std::vector<std::string> refs = {"core:default", "notification:default", "autostart:default"};
    for (const char* c : {"show", "hide", "set-focus", "unminimize", "set-position", "set-size",
                          "set-always-on-top", "set-visible-on-all-workspaces", "start-dragging"}) {
        // These commands are outside the window service's default set, so core:default alone does
        // not give them. The names are already in permission spelling: set-focus gives
        // core:window:allow-set-focus.
        refs.push_back(std::string("core:window:allow-") + c);
    }
    // The tray menu's commands, granted a second time.
    refs.push_back("core:menu:default");
    // A repeated reference appends rather than replaces: after expansion, each command of the menu
    // and tray default sets has two entries in the grant, one through core:default and one from
    // here.
    refs.push_back("core:tray:default");
    return refs;
}

namespace {

// "core:window:allow-show" -> ("core:window", "allow-show"); "core:default" -> ("core", ...).
std::pair<std::string, std::string> split_reference(const std::string& ref) {
    // Splits at the last colon because service names may hold one themselves; the first would cut
    // core:window:allow-show into "core" and "window:allow-show".
    const auto colon = ref.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("bad permission " + ref);
    return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// Follows one reference down to its commands and appends `entry` under each. Sets are looked up
// before permissions, so a set hides a permission of the same name in the same service.
void expand(const shell::PermissionCatalogue& catalogue, const std::string& ref,
            shell::PermissionGrant& grant, const shell::GrantEntry& entry, int depth) {
    // Stops a set that contains itself, directly or through others. A listed reference starts at
    // depth 0: core:default reaches core:window:default at 1 and core:window:allow-title at 2,
    // well within the limit.
    if (depth > 8) throw std::runtime_error("permission sets nest too deep at " + ref);
    const auto [service_name, permission] = split_reference(ref);
    auto service = catalogue.services.find(service_name);
    if (service == catalogue.services.end()) throw std::runtime_error("unknown service " + ref);
    if (auto set = service->second.sets.find(permission); set != service->second.sets.end()) {
        for (const auto& member : set->second) {
            // Members are full references ("core:path:default") or the service's own names.
            const std::string full =
                member.find(':') != std::string::npos ? member : service_name + ":" + member;
            // The member goes through the whole lookup again, so it may be a set or a single
            // permission, and a misspelt one throws like a misspelt reference.
            expand(catalogue, full, grant, entry, depth + 1);
        }
        return;
    }
    auto p = service->second.permissions.find(permission);
    if (p == service->second.permissions.end())
        throw std::runtime_error("unknown permission " + ref);
    // Keys look like plugin:window|set_focus, without the "core:" part. Two services whose names
    // differ just by that prefix would therefore share their keys.
    const std::string prefix = "plugin:" + short_name(service_name) + "|";
    for (const auto& cmd : p->second.allow) grant.allowed[prefix + snake(cmd)].push_back(entry);
    // Denials are kept in a map of their own. A command may end up in both maps; nothing here
    // weighs one against the other.
    for (const auto& cmd : p->second.deny) grant.denied[prefix + snake(cmd)].push_back(entry);
}

}  // namespace

// Gives the grant for the whole list or throws; a partly filled grant never reaches the caller. An
// empty list gives an empty grant, and the window pattern is then not checked.
shell::PermissionGrant resolve_grant(const shell::PermissionCatalogue& catalogue,
                                     const std::vector<std::string>& references,
                                     const std::string& window_pattern) {
    shell::PermissionGrant grant;
    for (const auto& ref : references) {
        // The pattern is compiled once per entry.
        auto pattern = shell::Glob::compile(window_pattern);
        if (!pattern) throw std::runtime_error("invalid window pattern " + window_pattern);
        // Every command reached from this reference gets a copy of this entry, so one window
        // pattern covers a whole set as it does a single permission.
        shell::GrantEntry entry{true, {*pattern}, {}};
        expand(catalogue, ref, grant, entry, 0);
    }
    return grant;
}

}  // namespace pelliwig::config
