#include <gtest/gtest.h>

#include <map>

#include "config/assets.hpp"
#include "core/asset_path.hpp"
#include "core/embedded.hpp"
#include "pack.hpp"

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

class MapAssets : public shell::AssetProvider {
  public:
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
        auto got = shell::resolve_asset(assets, c.raw);
        ASSERT_TRUE(got) << c.raw;
        EXPECT_EQ(got->path, c.served) << c.raw;
        EXPECT_EQ(got->mime_type, c.type) << c.raw;
    }
    assets.files.erase("/index.html");
    EXPECT_FALSE(shell::resolve_asset(assets, "/nothing"));
}

TEST(PageOrigin, OnlyTheShellsOwnOriginCounts) {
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

TEST(Brotli, RoundTripsAndRefusesCorruptStreams) {
    std::vector<std::uint8_t> text;
    for (int i = 0; i < 5000; ++i)
        text.push_back(static_cast<std::uint8_t>("wuggle "[i % 7] ^ (i % 13)));
    const auto packed = pack::compress(text);
    EXPECT_LT(packed.size(), text.size());
    EXPECT_EQ(shell::brotli_decompress(packed.data(), packed.size(), text.size()), text);

    const auto empty = pack::compress({});
    EXPECT_EQ(shell::brotli_decompress(empty.data(), empty.size(), 0), std::vector<std::uint8_t>{});

    auto flipped = packed;
    flipped[flipped.size() / 2] ^= 0x5a;
    EXPECT_EQ(shell::brotli_decompress(flipped.data(), flipped.size(), text.size()), std::nullopt);
    EXPECT_EQ(shell::brotli_decompress(packed.data(), packed.size() - 3, text.size()),
              std::nullopt);
    EXPECT_EQ(shell::brotli_decompress(packed.data(), packed.size(), text.size() - 1),
              std::nullopt);
    EXPECT_EQ(shell::brotli_decompress(packed.data(), packed.size(), text.size() + 1),
              std::nullopt);
    auto trailing = packed;
    trailing.push_back(0);
    EXPECT_EQ(shell::brotli_decompress(trailing.data(), trailing.size(), text.size()),
              std::nullopt);
}

TEST(ScriptHash, IsSha256InBase64AndFollowsEveryByte) {
    // SHA-256 of the empty input, a known value.
    EXPECT_EQ(pack::script_hash({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    auto script = bytes("document.documentElement.dataset.ready = \"1\";\n");
    const auto h = pack::script_hash(script);
    EXPECT_EQ(h.size(), 53u);
    script[10] ^= 1;
    EXPECT_NE(pack::script_hash(script), h);
}

TEST(PerfectHash, PutsEveryPathInASlotOfItsOwn) {
    std::vector<std::string> paths = {"/index.html", "/assets/index-a.js", "/assets/index-b.css",
                                      "/icons/icon.svg", "/icons/icon-192.png"};
    for (int i = 0; i < 60; ++i) paths.push_back("/icons/generated-" + std::to_string(i) + ".png");
    const auto index = pack::build_index(paths);
    ASSERT_TRUE(index);
    std::vector<shell::EmbeddedFile> files;
    for (const auto& p : paths) files.push_back({p.c_str(), nullptr, 0, 0});
    const shell::EmbeddedTable table{files.data(),
                                     files.size(),
                                     index->slots.data(),
                                     index->slots.size(),
                                     index->seed,
                                     nullptr,
                                     0};
    for (const auto& p : paths) {
        const auto* f = shell::find_file(table, p);
        ASSERT_NE(f, nullptr) << p;
        EXPECT_EQ(std::string(f->path), p);
    }
    EXPECT_EQ(shell::find_file(table, "/index.htm"), nullptr);
    EXPECT_EQ(shell::find_file(table, ""), nullptr);
}

TEST(EmbeddedPage, HoldsThePageAndTheScriptHashOfItsModule) {
    const auto table = pelliwig::config::embedded_page_assets();
    const auto keys = pelliwig::config::asset_keys(table);
    ASSERT_FALSE(keys.empty());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "/index.html"), keys.end());
    std::vector<std::string> hashes;
    for (const auto& k : keys) {
        auto content = pelliwig::config::asset_get(table, k);
        ASSERT_TRUE(content) << k;
        if (k.ends_with(".js")) hashes.push_back(pack::script_hash(*content));
    }
    EXPECT_EQ(pelliwig::config::asset_page_hashes(table, "/index.html"), hashes);
    EXPECT_FALSE(pelliwig::config::asset_get(table, "/missing"));
    const auto page = pelliwig::config::asset_get(table, "/index.html");
    const std::string html(page->begin(), page->end());
    EXPECT_NE(html.find("/assets/"), std::string::npos);
}
