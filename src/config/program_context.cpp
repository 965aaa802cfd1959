/*
 * Assembles the shell's context from build-time constants, the embedded icons, the permission
 * catalogue and the page's assets. A missing icon is tolerated, but a malformed version or a grant
 * that cannot be resolved throws, so the caller gets a complete context or none.
 */
#include "config/program_context.hpp"

#include <charconv>
#include <stdexcept>

#include "config/grant.hpp"
#include "config/icon.hpp"
#include "config/identity.hpp"

namespace pelliwig::config {

shell::WindowRecord main_window_record() {
    shell::WindowRecord w;
    // The start-up code looks the window up by this label, and the grant is resolved for the same
    // name; change them together.
    w.label = "main";
    w.url = "index.html";
    w.title = identity::kProductName;
    w.width = 460;
    w.height = 780;
    w.min_width = 340;
    w.min_height = 300;
    w.center = true;
    // Created hidden: on_setup shows it, unless the program was started in the background.
    w.visible = false;
    w.decorations = false;
    w.transparent = true;
    w.shadow = true;
    return w;
}

// Each round reads one number and, except after the last, a dot. "1.0" fails at the missing second
// dot, "1.0.0-b" at the final end check; signs, spaces and numbers too large for 64 bits fail too.
shell::SemVer parse_version(const std::string& text) {
    shell::SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc() || next == p) throw std::invalid_argument("bad version " + text);
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') throw std::invalid_argument("bad version " + text);
            ++p;
        }
    }
    if (p != end) throw std::invalid_argument("bad version " + text);
    return v;
}

shell::ShellContext build_context(AssetTable assets) {
    shell::ShellContext ctx;
    auto& app = ctx.config;
    app.product_name = identity::kProductName;
    app.version = identity::kVersion;
    app.identifier = identity::kIdentifier;
    app.summary = identity::kSummary;
    app.windows = {main_window_record()};
    app.frontend_dist = "../dist-web";
    app.security = {};  // no content security policy, no prototype freezing, no global object
    app.tray_icon = false;
    app.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.icns", "icons/icon.ico"};

    ctx.default_window_icon = default_window_icon();
    ctx.window_icons = window_icons();

    ctx.package = {identity::kProductName, parse_version(identity::kVersion), identity::kMaker,
                   identity::kDescription, identity::kPackageName};

    ctx.catalogue = permission_catalogue();
    // Needs the catalogue filled in just above.
    ctx.grant = resolve_grant(ctx.catalogue, main_capability(), "main");

    ctx.assets = std::make_shared<EmbeddedAssets>(std::move(assets));
    return ctx;
}

}  // namespace pelliwig::config
