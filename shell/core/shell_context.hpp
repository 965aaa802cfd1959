// What a program hands the shell: its identity, its windows, the page grant, the embedded
// page files and its default window icon. Built once, read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.hpp"

namespace shell {

struct WindowRecord {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "shell";
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool focus = true, focusable = true;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool fullscreen = false, maximized = false;
    bool create = true;
    bool use_https_scheme = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_accelerator_keys = true;
    bool drag_drop_enabled = true;
    bool incognito = false;
};

struct SecuritySettings {
    std::optional<std::string> csp;      // none: the shell adds no policy
    std::optional<std::string> dev_csp;  // none
    bool freeze_prototype = false;
    bool with_global_shell = false;  // the page reaches the shell only through its bridge
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string summary;  // the line a launcher shows under the name
    std::string frontend_dist;
    std::vector<WindowRecord> windows;
    SecuritySettings security;
    bool tray_icon = false;
    std::vector<std::string> bundle_icons;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;  // "pelliwig"
};

struct Icon {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// One way a command key is allowed: for the shell's own local page, in windows matching one of
// the patterns.
struct GrantEntry {
    bool local = true;
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
};

// Command key ("plugin:window|show") -> its entries. Nothing denied, no scopes.
struct PermissionGrant {
    std::map<std::string, std::vector<GrantEntry>> allowed;
    std::map<std::string, std::vector<GrantEntry>> denied;
};

// Per service: named permissions ("allow-show" -> commands allowed / denied) and sets.
struct PermissionCatalogue {
    struct Permission {
        std::vector<std::string> allow, deny;
    };
    struct Service {
        std::map<std::string, Permission> permissions;
        std::map<std::string, std::vector<std::string>> sets;  // "default" -> references
    };
    std::map<std::string, Service> services;
};

// The page files the shell serves.
class AssetProvider {
  public:
    virtual ~AssetProvider() = default;
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
    // Whether `path` is a file, without reading it.
    virtual bool has(std::string_view path) const { return get(path).has_value(); }
    virtual std::vector<std::string> keys() const = 0;
    virtual std::vector<std::string> page_hashes(std::string_view path) const = 0;
    virtual void setup() {}
    // The files are not needed in memory until the next `get` (e.g. once the page has loaded).
    virtual void release() const {}
    // The background colour the page at `path` declares for the colour scheme, if any.
    virtual std::optional<std::string> theme_color(std::string_view, bool /*dark*/) const {
        return std::nullopt;
    }
};

struct ShellContext {
    AppConfig config;
    PackageInfo package;
    std::optional<Icon> default_window_icon;
    std::vector<Icon> window_icons;  // every size of the program's icon, for the window manager
    std::shared_ptr<const AssetProvider> assets;
    PermissionCatalogue catalogue;
    PermissionGrant grant;
};

}  // namespace shell
