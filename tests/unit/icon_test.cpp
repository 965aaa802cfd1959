/*
 * Follows icons from raw bitmaps and .ico bytes to the RGBA pixels a window takes. The conversion
 * and size-picking steps are tested alone, then whole groups are loaded, both the embedded one and
 * small ones that `bitmap_ico` builds in memory. The embedded group is also read byte by byte, so
 * its layout is checked without the loader. Damaged groups must give an error or be left out.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "config/icon.hpp"
#include "core/embedded.hpp"

using namespace pelliwig::config;

namespace pelliwig::generated {
extern const shell::EmbeddedTable window_icon;
}

namespace {

std::vector<std::uint8_t> px(std::initializer_list<std::uint8_t> v) { return v; }

// Low byte first, as .ico files and bitmap headers store their numbers; `put32` does the same.
void put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(x & 0xff), v.push_back(x >> 8 & 0xff);
}
void put32(std::vector<std::uint8_t>& v, unsigned x) {
    for (int i = 0; i < 4; ++i) v.push_back(x >> (8 * i) & 0xff);
}

// An .ico with one bitmap image of `size` pixels: colour rows bottom-up, then a 1-bit mask.
std::vector<std::uint8_t> bitmap_ico(int size, int bits, std::uint8_t alpha, bool cut = false) {
    // `bits` goes into the headers only; the pixels below are four bytes each whatever it says.
    std::vector<std::uint8_t> image;
    // The height is doubled because an icon's bitmap header counts the colour rows and the mask
    // rows together.
    put32(image, 40), put32(image, size), put32(image, size * 2);
    put16(image, 1), put16(image, bits);
    // Six zero fields fill the header up to the 40 bytes it claims: 12 + 4 + 24.
    for (int i = 0; i < 6; ++i) put32(image, 0);
    // Mask rows are padded to whole 32-bit words, so 4 or 8 pixels still take 4 bytes.
    const int mask_row = ((size + 31) / 32) * 4;
    // Colour: blue 10, green 20, red 30; alpha as given.
    for (int i = 0; i < size * size; ++i) image.insert(image.end(), {10, 20, 30, alpha});
    // Mask: the top row's first pixel transparent (rows are stored bottom-up).
    for (int y = 0; y < size; ++y) {
        for (int b = 0; b < mask_row; ++b) {
            image.push_back(y == size - 1 && b == 0 ? 0x80 : 0x00);
        }
    }
    // Keeps the header and the first half of the colour rows, without a mask: for size 8 that is
    // 40 + 8 * 4 * 4 = 168 bytes.
    if (cut) image.resize(40 + size * 4 * (size / 2));
    std::vector<std::uint8_t> ico;
    put16(ico, 0), put16(ico, 1), put16(ico, 1);
    ico.push_back(static_cast<std::uint8_t>(size)), ico.push_back(static_cast<std::uint8_t>(size));
    ico.push_back(0), ico.push_back(0);
    put16(ico, 1), put16(ico, bits);
    // The image starts at 22, after the 6-byte group header and its single 16-byte entry.
    put32(ico, static_cast<unsigned>(image.size())), put32(ico, 22);
    ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

}  // namespace

// One pixel with a non-zero alpha is enough for the colour's own alpha to count, so the mask is
// ignored and the second pixel stays transparent.
TEST(IconConversion, KeepsAlphaAndSwapsToRgba) {
    const auto icon =
        icon_from_bitmaps(2, 1, px({1, 2, 3, 128, 4, 5, 6, 0}), px({255, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(icon.rgba, px({3, 2, 1, 128, 6, 5, 4, 0}));
}

TEST(IconConversion, AllZeroAlphaTakesTheMask) {
    // Mask first byte 0 -> opaque, anything else -> transparent.
    const auto icon = icon_from_bitmaps(3, 1, px({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}),
                                        px({0, 9, 9, 9, 255, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(icon.rgba, px({3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0}));
    // A mask shorter than the colour: only the pixels both hold are changed.
    const auto short_mask = icon_from_bitmaps(2, 1, px({1, 2, 3, 0, 4, 5, 6, 0}), px({0, 0, 0, 0}));
    EXPECT_EQ(short_mask.rgba, px({3, 2, 1, 255, 6, 5, 4, 0}));
}

TEST(IconPick, TakesTheNearestSize) {
    const std::vector<int> sizes = {16, 24, 32, 48, 64, 256};
    struct Case {
        int wanted, size;
    } cases[] = {{32, 32}, {1, 16},   {20, 24},   {28, 32},   {40, 48},
                 {56, 64}, {100, 64}, {200, 256}, {1000, 256}};
    // `nearest_icon` gives an index into `sizes`. A tie goes to the larger image: 40 is 8 away
    // from both 32 and 48 and takes 48. Sizes beyond either end take the first or last image.
    for (const auto& c : cases) EXPECT_EQ(sizes[nearest_icon(sizes, c.wanted)], c.size) << c.wanted;
}

TEST(IconGroup, EmbeddedGroupGivesA32PixelIconWithItsOwnTransparency) {
    EXPECT_EQ(system_icon_size(), 32);
    auto ico = shell::read_file(pelliwig::generated::window_icon, "/icon.ico");
    ASSERT_TRUE(ico);
    // The group has no image of 40 pixels, so that last size shows that the result is scaled to
    // what was asked.
    for (int size : {16, 24, 32, 48, 64, 256, 40}) {
        auto icon = load_icon_group(*ico, size);
        ASSERT_TRUE(icon) << size << ": " << icon.error();
        EXPECT_EQ(icon.value().width, size);
        EXPECT_EQ(icon.value().height, size);
        ASSERT_EQ(icon.value().rgba.size(), std::size_t(size) * size * 4);
        // Corners are transparent, the middle opaque.
        EXPECT_EQ(icon.value().rgba[3], 0) << size;
        // Byte offset of the middle pixel: for size 16 it is (8 * 16 + 8) * 4 = 544, and its alpha
        // is 3 further on.
        const std::size_t mid = (std::size_t(size / 2) * size + size / 2) * 4;
        EXPECT_EQ(icon.value().rgba[mid + 3], 255) << size;
    }
    auto icon = default_window_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32);
}

TEST(IconGroup, EmbeddedGroupHoldsSixImagesAll32BitPng) {
    auto ico = shell::read_file(pelliwig::generated::window_icon, "/icon.ico");
    ASSERT_TRUE(ico);
    const auto& d = *ico;
    auto u16 = [&](std::size_t at) { return unsigned(d[at] | d[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // PNG stores its numbers high byte first, unlike the .ico entries around it.
    auto be32 = [&](std::size_t at) {
        return unsigned(d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]);
    };
    ASSERT_EQ(u16(4), 6u);
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t entry = 6 + i * 16;
        // The entry has one byte for the width, so 256 is written as 0.
        EXPECT_EQ(d[entry] == 0 ? 256 : d[entry], sizes[i]);
        EXPECT_EQ(u16(entry + 6), 32u) << "bits per pixel of image " << i;
        const std::size_t at = u32(entry + 12);
        // The checks below read up to byte 25 of the image, so this must stop the test first.
        ASSERT_LE(at + 26, d.size());
        EXPECT_EQ(std::memcmp(&d[at], "\x89PNG\r\n\x1a\n", 8), 0) << "image " << i << " is not PNG";
        // The width follows the 8-byte signature and the length and type of the first chunk, 4
        // bytes each.
        EXPECT_EQ(be32(at + 16), unsigned(sizes[i])) << "PNG width of image " << i;
        EXPECT_EQ(d[at + 24], 8) << "bit depth of image " << i;
        EXPECT_EQ(d[at + 25], 6) << "colour type (RGBA) of image " << i;
    }
}

TEST(IconGroup, WindowGetsEveryImageAtItsOwnSize) {
    std::vector<int> sizes;
    for (const auto& icon : window_icons()) {
        EXPECT_EQ(icon.width, icon.height);
        EXPECT_EQ(icon.rgba.size(), std::size_t(icon.width) * icon.height * 4);
        sizes.push_back(icon.width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    // An image that cannot be read is left out, the rest still serve.
    auto group = bitmap_ico(4, 32, 200);
    EXPECT_EQ(icon_group_images(group).size(), 1u);
    // Changes the bit count in the bitmap's own header while the group entry still says 32, so the
    // image's header decides.
    group[22 + 14] = 1;  // now a monochrome bitmap
    EXPECT_TRUE(icon_group_images(group).empty());
    EXPECT_TRUE(icon_group_images({1, 2, 3}).empty());
}

TEST(IconGroup, BitmapImagesFollowAlphaOrMaskAndFailuresLeaveNoIcon) {
    auto opaque = load_icon_group(bitmap_ico(4, 32, 200), 4);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque.value().rgba[0], 30);  // red first
    EXPECT_EQ(opaque.value().rgba[2], 10);
    EXPECT_EQ(opaque.value().rgba[3], 200);  // own alpha kept, mask ignored

    // With alpha 0 in every pixel the mask takes over.
    auto masked = load_icon_group(bitmap_ico(4, 32, 0), 4);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked.value().rgba[3], 0);    // top-left: mask bit set
    EXPECT_EQ(masked.value().rgba[7], 255);  // its neighbour opaque

    auto mono = load_icon_group(bitmap_ico(4, 1, 0), 4);
    ASSERT_FALSE(mono);
    EXPECT_EQ(mono.error(), "monochrome icons are not supported");

    // Half of the 8 rows are there, and a partly read image is an error rather than a half-filled
    // icon.
    auto cut = load_icon_group(bitmap_ico(8, 32, 0, true), 8);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "GetDIBits copied 4 of 8 scan lines");

    // A header that claims to be longer than the image is refused, not read past.
    auto long_header = bitmap_ico(4, 32, 0);
    // Raises the header's length field from 40 to 65535, far more than the image holds.
    long_header[22] = 0xff, long_header[23] = 0xff;
    EXPECT_FALSE(load_icon_group(long_header, 4));

    EXPECT_FALSE(load_icon_group({1, 2, 3}, 32));
    EXPECT_FALSE(load_icon_group({}, 32));
}
