/*
 * Checks the page assets built into the program: that the index page is there, that the script
 * hashes listed for it match the scripts' actual bytes, and that the contents read the same after
 * their memory is released. Both tests start from the same embedded table, one through free
 * functions and the other through the provider object.
 */
#include "config/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "pack.hpp"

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
    // One hash per script, in whatever order the page lists them.
    auto listed = pelliwig::config::asset_page_hashes(table, "/index.html");
    // Sorting both sides removes the order but keeps duplicates, so a hash listed twice or a
    // script left out still fails the comparison.
    std::sort(listed.begin(), listed.end());
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(listed, hashes);
    EXPECT_FALSE(pelliwig::config::asset_get(table, "/missing"));
    const auto page = pelliwig::config::asset_get(table, "/index.html");
    const std::string html(page->begin(), page->end());
    EXPECT_NE(html.find("/assets/"), std::string::npos);
}

TEST(EmbeddedPage, ReadsTheSameOnceItsMemoryIsGivenBack) {
    const auto table = pelliwig::config::embedded_page_assets();
    const pelliwig::config::EmbeddedAssets assets(table);
    std::vector<std::optional<std::vector<std::uint8_t>>> before;
    for (const auto& k : assets.keys()) before.push_back(assets.get(k));
    assets.release();
    std::size_t i = 0;
    for (const auto& k : assets.keys()) {
        const auto after = assets.get(k);
        ASSERT_TRUE(after) << k;
        // The index pairs the two passes, which relies on keys() giving the same order both times.
        // An entry that was empty before the release compares unequal to any content.
        EXPECT_EQ(*after, before[i++]) << k;
    }
}
