/*
 * Checks the string rules that turn a requested address into an embedded asset. A raw path is
 * first reduced to one table form, then looked up through a provider with fallbacks that end at
 * the index page, and the result carries the path served and its content type. A separate check
 * decides whether an address belongs to the program's own origin. The tests are tables of input
 * and expected output, and a small in-memory provider stands in for the asset table.
 */
#include "core/asset_path.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

class MapAssets : public shell::AssetProvider {
  public:
    // The transparent comparator std::less<> lets find() take the string_view from get() directly;
    // with the default comparator that call would not compile.
    std::map<std::string, std::string, std::less<>> files;
    std::optional<std::vector<std::uint8_t>> get(std::string_view p) const override {
        auto it = files.find(p);
        if (it == files.end()) return std::nullopt;
        return bytes(it->second);
    }
    std::vector<std::string> keys() const override { return {}; }
    std::vector<std::string> page_hashes(std::string_view) const override { return {}; }
};

}  // namespace

// The cut is at whichever of ? and # comes first, so "/index.html#a?b" loses "#a?b". Escapes are
// decoded after that, and an incomplete or non-hex one stays as written. Bytes that do not form
// UTF-8 become U+FFFD: %FF decodes to one such byte, and in "\xC3(" the lead byte is replaced
// while the bracket survives.
TEST(RequestPath, IsReducedToTheTableForm) {
    struct Case {
        std::string raw, reduced;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/index.html?x=1#top", "/index.html"},
        {"/index.html#a?b", "/index.html"},
        {"", "/index.html"},
        {"/", "/index.html"},
        {"?q", "/index.html"},
        {"index.html", "/index.html"},
        {"/assets/", "/assets"},
        {"/assets//x.js", "/assets/x.js"},
        {"/icons/icon%2D192.png", "/icons/icon-192.png"},
        {"/a%20b", "/a b"},
        {"/bad%zzescape", "/bad%zzescape"},
        {"/cut%2", "/cut%2"},
        {"/caf%C3%A9", "/caf\xC3\xA9"},
        {"/inv%FFalid",
         "/inv\xEF\xBF\xBD"
         "alid"},
        {"/raw\xC3(", "/raw\xEF\xBF\xBD("},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::reduce_request_path(c.raw), c.reduced) << c.raw;
}

TEST(RequestPath, LookupFallsBackToThePage) {
    MapAssets assets;
    assets.files = {{"/index.html", "<html>page"},
                    {"/assets/app.js", "js"},
                    {"/about.html", "about"},
                    {"/docs/index.html", "docs"},
                    {"/icons/icon-192.png", "png"}};
    struct Case {
        const char* raw;
        const char* served;
        const char* type;
    } cases[] = {
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"/index.html?x#y", "/index.html", "text/html"},
        {"/about", "/about.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/assets/missing.js", "/index.html", "text/html"},
        {"/icons/icon%2d192.png", "/icons/icon-192.png", "image/png"},
        {"/%FF", "/index.html", "text/html"},
        {"/../../etc/passwd", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        // "/docs/" shows the whole path: it reduces to "/docs", which is no key, and
        // "/docs/index.html" is found. A path with no match, such as "/assets/missing.js", still
        // succeeds but reports "/index.html" and text/html.
        auto got = shell::resolve_asset(assets, c.raw);
        ASSERT_TRUE(got) << c.raw;
        EXPECT_EQ(got->path, c.served) << c.raw;
        EXPECT_EQ(got->mime_type, c.type) << c.raw;
    }
    assets.files.erase("/index.html");
    EXPECT_FALSE(shell::resolve_asset(assets, "/nothing"));
}

TEST(PageOrigin, OnlyTheShellsOwnOriginCounts) {
    // The origin has no trailing slash, so a plain prefix test would also accept "localhost.evil"
    // and "localhost:8080". What follows the origin has to be nothing, or start with /, ? or #.
    const std::string origin = "pelliwig://localhost";
    struct Case {
        const char* uri;
        bool ours;
    } cases[] = {
        {"pelliwig://localhost", true},
        {"pelliwig://localhost/", true},
        {"pelliwig://localhost/index.html?x#y", true},
        {"pelliwig://localhost?x", true},
        {"pelliwig://localhost#top", true},
        {"pelliwig://localhost.evil/index.html", false},
        {"pelliwig://localhost:8080/", false},
        {"pelliwig://other/", false},
        {"file:///home/me/notes.txt", false},
        {"https://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::is_under_origin(origin, c.uri), c.ours) << c.uri;
}

TEST(ContentTypes, FollowTheFileKind) {
    EXPECT_EQ(shell::mime_type_for("/index.html"), "text/html");
    EXPECT_EQ(shell::mime_type_for("/assets/index-x.css"), "text/css");
    EXPECT_EQ(shell::mime_type_for("/assets/index-x.js"), "text/javascript");
    EXPECT_EQ(shell::mime_type_for("/icons/icon.svg"), "image/svg+xml");
    EXPECT_EQ(shell::mime_type_for("/icons/icon-512.png"), "image/png");
}
