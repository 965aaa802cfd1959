/*
 * Resolves the main window's capability against the permission catalogue and checks the resulting
 * table of allowed commands from several sides. The first tests count its keys and inspect the
 * entries under them, the next ones put single commands and call origins to `check_grant`, and the
 * last ones look at the catalogue itself and at references that cannot be resolved. A check that
 * passes gives nullopt, and a refusal gives the message text.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/grant.hpp"
#include "core/acl.hpp"

using namespace pelliwig::config;

namespace {

// Resolved on first use and then shared by the tests, which only read it.
const shell::PermissionGrant& grant() {
    static const shell::PermissionGrant g =
        resolve_grant(permission_catalogue(), main_capability(), "main");
    return g;
}

std::size_t count_service(const std::string& service) {
    std::size_t n = 0;
    for (const auto& [key, entries] : grant().allowed) {
        // The closing `|` keeps a service from also counting the keys of another whose name merely
        // starts the same way.
        if (key.starts_with("plugin:" + service + "|")) ++n;
    }
    return n;
}

// The origin that passes: window and webview `main`, on the local page.
const shell::CallOrigin kMain{"main", "main", true};

}  // namespace

TEST(Grant, HoldsTheKeysOfEachServiceAndNothingDenied) {
    EXPECT_EQ(grant().allowed.size(), 126u);
    EXPECT_TRUE(grant().denied.empty());
    // These counts add up to the 126 keys above, so a key of a service not listed here would break
    // one check or the other. Adding a command means changing both its row and the total.
    const std::pair<const char*, std::size_t> per_service[] = {
        {"app", 8},     {"event", 4},         {"image", 5},    {"menu", 22},
        {"path", 9},    {"resources", 1},     {"tray", 16},    {"webview", 4},
        {"window", 37}, {"notification", 17}, {"autostart", 3}};
    for (const auto& [service, n] : per_service) EXPECT_EQ(count_service(service), n) << service;
}

TEST(Grant, MenuAndTrayKeysCarryTwoEntriesEveryOtherOne) {
    for (const auto& [key, entries] : grant().allowed) {
        const bool twice = key.starts_with("plugin:menu|") || key.starts_with("plugin:tray|");
        EXPECT_EQ(entries.size(), twice ? 2u : 1u) << key;
        for (const auto& e : entries) {
            EXPECT_TRUE(e.local);
            // Must stop the test on failure, since the next line reads the first element.
            ASSERT_EQ(e.windows.size(), 1u);
            EXPECT_EQ(e.windows[0].pattern(), "main");
            EXPECT_TRUE(e.webviews.empty());
        }
    }
}

TEST(Grant, AllowsWhatThePageUsesAndRefusesTheRestWithTheExactText) {
    const char* allowed[] = {"plugin:window|is_visible",
                             "plugin:window|start_dragging",
                             "plugin:window|internal_toggle_maximize",
                             "plugin:window|set_visible_on_all_workspaces",
                             "plugin:window|current_monitor",
                             "plugin:tray|new",
                             "plugin:tray|set_title",
                             "plugin:menu|new",
                             "plugin:resources|close",
                             "plugin:notification|notify",
                             "plugin:notification|request_permission",
                             "plugin:autostart|is_enabled",
                             "plugin:autostart|enable",
                             "plugin:autostart|disable",
                             "plugin:app|version"};
    for (const char* key : allowed)
        EXPECT_EQ(check_grant(grant(), key, kMain), std::nullopt) << key;

    // Besides real commands left out of the grant, these cover an internal command's public twin,
    // an unknown service, an empty command, a wrong capital and a key without the plugin prefix.
    // All get the same message, with the key repeated as it was asked.
    const char* refused[] = {"plugin:window|close",
                             "plugin:window|minimize",
                             "plugin:window|maximize",
                             "plugin:window|set_skip_taskbar",
                             "plugin:window|create",
                             "plugin:app|exit",
                             "plugin:webview|create_webview",
                             "plugin:window|toggle_maximize",
                             "plugin:nothing|here",
                             "plugin:window|",
                             "plugin:window|Show",
                             "quit_app"};
    for (const char* key : refused) {
        EXPECT_EQ(check_grant(grant(), key, kMain),
                  std::string("Command ") + key + " not allowed by ACL")
            << key;
    }
}

TEST(Grant, BindsToWindowMainAndTheLocalPageOnly) {
    // Each call changes one side of an origin that would pass: another window, a page that is not
    // local, and a label that only begins with `main`, which shows the pattern has to cover the
    // whole label.
    EXPECT_NE(check_grant(grant(), "plugin:window|show", {"other", "other", true}), std::nullopt);
    EXPECT_NE(check_grant(grant(), "plugin:window|show", {"main", "main", false}), std::nullopt);
    EXPECT_NE(check_grant(grant(), "plugin:window|show", {"mainx", "mainx", true}), std::nullopt);
}

TEST(Grant, CatalogueDefaultsListExactlyTheGrantedCommands) {
    const auto catalogue = permission_catalogue();
    // The core default names the default sets of other services, so resolving it means following
    // references from set to set. Comparing vectors fixes the order as well as the contents.
    EXPECT_EQ(catalogue.services.at("core").sets.at("default"),
              (std::vector<std::string>{
                  "core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"}));
    const auto& window = catalogue.services.at("core:window");
    EXPECT_EQ(window.sets.at("default").size(), 28u);
    // The catalogue knows more than the grant uses: this permission exists, yet `set_skip_taskbar`
    // is among the refused commands above.
    EXPECT_TRUE(window.permissions.contains("allow-set-skip-taskbar"));
    EXPECT_TRUE(window.permissions.contains("deny-close"));
    EXPECT_EQ(catalogue.services.at("autostart").sets.at("default"),
              (std::vector<std::string>{"allow-disable", "allow-enable", "allow-is-enabled"}));
}

TEST(Grant, UnknownReferenceOrBadPatternFails) {
    // A known service with an unknown permission, then an unknown service, then a good reference
    // with an empty window pattern. Each one throws, so a misspelt capability cannot quietly yield
    // a smaller grant.
    EXPECT_THROW(resolve_grant(permission_catalogue(), {"core:window:allow-fly"}, "main"),
                 std::runtime_error);
    EXPECT_THROW(resolve_grant(permission_catalogue(), {"nope:default"}, "main"),
                 std::runtime_error);
    EXPECT_THROW(resolve_grant(permission_catalogue(), {"core:default"}, ""), std::runtime_error);
}
