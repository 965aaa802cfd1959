/*
 * Checks how a page's declared background is chosen for the light and the dark scheme, first on
 * small HTML samples and then on the page built into the program. The second test reads the colour
 * in two ways, by parsing the embedded document and by asking the asset table, and expects the
 * same fixed values from both. A new page background therefore means new values here.
 */
#include "theme_color.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/assets.hpp"

namespace {

struct Case {
    const char* what;
    const char* html;
    // The colour expected for each scheme; nullopt means that the page declares none that applies.
    std::optional<std::string> light, dark;
};

TEST(ThemeColor, PicksTheDeclarationOfTheScheme) {
    const Case cases[] = {
        {"one per scheme",
         R"html(<meta name="theme-color" media="(prefers-color-scheme: light)" content="#dff3e8" />
            <meta name="theme-color" media="(prefers-color-scheme: dark)" content="#12201a" />)html",
         "#dff3e8", "#12201a"},
        {"dark declared first",
         R"html(<meta name="theme-color" media="(prefers-color-scheme: dark)" content="#000">
            <meta name="theme-color" media="(prefers-color-scheme: light)" content="#fff">)html",
         "#fff", "#000"},
        {"one for both", R"html(<meta content="rgb(1, 2, 3)" name="theme-color">)html",
         "rgb(1, 2, 3)", "rgb(1, 2, 3)"},
        {"a scheme's own wins over one without media",
         R"html(<meta name="theme-color" content="red"><meta name="theme-color" media="(prefers-color-scheme: dark)" content="navy">)html",
         "red", "navy"},
        {"case, single quotes and bare values",
         R"html(<META NAME='Theme-Color' media='(prefers-color-scheme: light)' CONTENT=#abc>)html",
         "#abc", std::nullopt},
        {"other metas, an empty content and a mere mention are not it",
         R"html(<meta name="description" content="theme-color #fff">
            <meta name="theme-color" content="">
            <p>name="theme-color" content="#f00"</p>)html",
         std::nullopt, std::nullopt},
        {"no document", "", std::nullopt, std::nullopt},
    };
    // Each sample is parsed once per scheme, since one declaration can serve both: the "red"
    // without media answers for light, while dark gets its own "navy".
    for (const auto& c : cases) {
        EXPECT_EQ(pack::theme_color(c.html, false), c.light) << c.what;
        EXPECT_EQ(pack::theme_color(c.html, true), c.dark) << c.what;
    }
}

// The window shows these before the page paints: they must be the page's own background, as the
// packed page's table gives them to the shell.
TEST(ThemeColor, ThePageDeclaresItsBackgroundForBothSchemes) {
    pelliwig::config::EmbeddedAssets assets(pelliwig::config::embedded_page_assets());
    const auto bytes = assets.get("/index.html");
    // The bytes are dereferenced on the next line, so the test must stop here if the page is not
    // embedded.
    ASSERT_TRUE(bytes);
    const std::string html(bytes->begin(), bytes->end());
    EXPECT_EQ(pack::theme_color(html, false), "#dff3e8");
    EXPECT_EQ(pack::theme_color(html, true), "#12201a");
    EXPECT_EQ(assets.theme_color("/index.html", false), "#dff3e8");
    EXPECT_EQ(assets.theme_color("/index.html", true), "#12201a");
    // An asset without a declared colour and a path that does not exist both give nullopt, so a
    // caller cannot tell them apart by this answer.
    EXPECT_EQ(assets.theme_color("/icons/icon.svg", false), std::nullopt);
    EXPECT_EQ(assets.theme_color("/missing.html", true), std::nullopt);
}

}  // namespace
