// The reader of the packed tables, fed by the packer that writes them.
#include "core/embedded.hpp"

#include <gtest/gtest.h>

#include "pack.hpp"

TEST(Brotli, RoundTripsAndRefusesCorruptStreams) {
    std::vector<std::uint8_t> text;
    // The letters repeat every 7 bytes and the XOR value every 13, so the text repeats every 91
    // bytes and compresses well.
    for (int i = 0; i < 5000; ++i)
        text.push_back(static_cast<std::uint8_t>("wuggle "[i % 7] ^ (i % 13)));
    const auto packed = pack::compress(text);
    EXPECT_LT(packed.size(), text.size());
    EXPECT_EQ(shell::brotli_decompress(packed.data(), packed.size(), text.size()), text);

    // Empty input still packs to a stream that decodes, and the result is an empty vector, not
    // nullopt.
    const auto empty = pack::compress({});
    EXPECT_EQ(shell::brotli_decompress(empty.data(), empty.size(), 0), std::vector<std::uint8_t>{});

    auto flipped = packed;
    // Four bits of one middle byte change while the length stays the same, so the damage can show
    // only in decoding.
    flipped[flipped.size() / 2] ^= 0x5a;
    EXPECT_EQ(shell::brotli_decompress(flipped.data(), flipped.size(), text.size()), std::nullopt);
    EXPECT_EQ(shell::brotli_decompress(packed.data(), packed.size() - 3, text.size()),
              std::nullopt);
    // The caller's length must be exact: one byte less or one more than the 5000 the stream holds
    // is refused.
    EXPECT_EQ(shell::brotli_decompress(packed.data(), packed.size(), text.size() - 1),
              std::nullopt);
    EXPECT_EQ(shell::brotli_decompress(packed.data(), packed.size(), text.size() + 1),
              std::nullopt);
    auto trailing = packed;
    trailing.push_back(0);
    EXPECT_EQ(shell::brotli_decompress(trailing.data(), trailing.size(), text.size()),
              std::nullopt);
}

TEST(PerfectHash, PutsEveryPathInASlotOfItsOwn) {
    std::vector<std::string> paths = {"/index.html", "/assets/index-a.js", "/assets/index-b.css",
                                      "/icons/icon.svg", "/icons/icon-192.png"};
    for (int i = 0; i < 60; ++i) paths.push_back("/icons/generated-" + std::to_string(i) + ".png");
    const auto index = pack::build_index(paths);
    ASSERT_TRUE(index);
    std::vector<shell::EmbeddedFile> files;
    for (const auto& p : paths) files.push_back({p.c_str(), nullptr, 0, 0});
    // The table points into `files` and `index`, so neither may grow or go away while it is in
    // use. Lookup goes by path, so the entries need no contents.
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
    // A perfect hash can send an unknown path to a used slot, so the stored path has to be
    // compared as well.
    EXPECT_EQ(shell::find_file(table, "/index.htm"), nullptr);
    EXPECT_EQ(shell::find_file(table, ""), nullptr);
}
