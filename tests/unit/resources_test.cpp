/*
 * Checks how a tray icon is found by id when ids and resources live in two separate tables. The
 * registry ties ids to resource numbers and may hold several for one id, while the resource table
 * holds what each number stands for. The lookup has to join both and pass over numbers that do not
 * lead to a tray icon.
 */
#include "core/resources.hpp"

#include <gtest/gtest.h>

namespace {
struct Menu : shell::Resource {
    const char* kind() const override { return "menu"; }
};
struct Counted : shell::TrayIcon {
    using TrayIcon::TrayIcon;
    // Must point at a live int before close() runs; the inherited constructors leave it unset.
    int* closed;
    void close() override { ++*closed; }
};
}  // namespace

TEST(TrayLookup, FindsTheLiveIconWithTheExactIdOnly) {
    shell::ResourceTable resources;
    shell::TrayRegistry trays;
    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwig"), nullptr);

    int closed = 0;
    auto old_icon = std::make_shared<Counted>("pelliwig");
    old_icon->closed = &closed;
    const auto old_rid = resources.add(old_icon);
    trays.add("pelliwig", old_rid);
    const auto other = resources.add(std::make_shared<shell::TrayIcon>("Pelliwig"));
    trays.add("Pelliwig", other);
    const auto menu = resources.add(std::make_shared<Menu>());
    trays.add("pelliwig", menu);  // a number that does not hold a tray icon
    const auto live_rid = resources.add(std::make_shared<shell::TrayIcon>("pelliwig"));
    trays.add("pelliwig", live_rid);

    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwig"), old_icon);
    // The test keeps its own pointer to the icon, so the lookups below depend on the table entry,
    // not on the object's lifetime.
    EXPECT_TRUE(resources.close(old_rid));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(resources.close(old_rid));
    // The released icon is skipped, as is the entry holding a menu.
    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwig"), resources.get(live_rid));
    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwi"), nullptr);

    resources.clear();
    EXPECT_EQ(resources.size(), 0u);
    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwig"), nullptr);
}
