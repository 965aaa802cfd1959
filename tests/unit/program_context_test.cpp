/*
 * Pins the values the program is built with: the main window's record, the version parser, and the
 * context that joins configuration, package data, icons, grant and page assets. The three cases
 * share no state, so each can fail on its own. A deliberate change to a window size, an icon list
 * or the number of allowed entries has to be made here as well.
 */
#include "config/program_context.hpp"

#include <gtest/gtest.h>

using namespace pelliwig;

TEST(Configuration, MainWindowRecord) {
    const auto w = config::main_window_record();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Pelliwig");
    EXPECT_EQ(w.width, 460);
    EXPECT_EQ(w.height, 780);
    EXPECT_EQ(w.min_width, 340);
    EXPECT_EQ(w.min_height, 300);
    EXPECT_TRUE(w.center && !w.visible && !w.decorations && w.transparent && w.shadow);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.create);
    EXPECT_FALSE(w.always_on_top || w.skip_taskbar || w.use_https_scheme || w.incognito);
}

TEST(Configuration, VersionParse) {
    const auto v = config::parse_version("1.0.0");
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 0u);
    EXPECT_EQ(v.patch, 0u);
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "1.0.x", "1..0", "a.b.c", "1.0.0-"}) {
        EXPECT_THROW(config::parse_version(bad), std::invalid_argument) << bad;
    }
}

TEST(Configuration, BuildContextAssemblesTheWholeRecord) {
    const auto ctx = config::build_context(config::embedded_page_assets());
    EXPECT_EQ(ctx.config.product_name, "Pelliwig");
    EXPECT_EQ(ctx.config.version, "1.0.0");
    EXPECT_FALSE(ctx.config.identifier.empty());
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    EXPECT_FALSE(ctx.config.security.csp);
    EXPECT_FALSE(ctx.config.security.freeze_prototype);
    EXPECT_FALSE(ctx.config.tray_icon);
    EXPECT_EQ(ctx.config.bundle_icons.size(), 5u);
    EXPECT_EQ(ctx.package.name, "Pelliwig");
    EXPECT_EQ(ctx.package.package_name, "pelliwig");
    EXPECT_EQ(ctx.package.description,
              "Pelliwig: friendly reminders to stretch, drink water, rest your eyes and sit well");
    // ASSERT rather than EXPECT, because the next check dereferences the icon.
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 32);
    EXPECT_EQ(ctx.window_icons.size(), 6u);
    // A launcher shows the summary under the name, so it does not repeat the name.
    EXPECT_EQ(ctx.config.summary,
              "Friendly reminders to stretch, drink water, rest your eyes and sit well");
    EXPECT_EQ(ctx.grant.allowed.size(), 126u);
    ASSERT_TRUE(ctx.assets);
    EXPECT_TRUE(ctx.assets->get("/index.html"));
}
