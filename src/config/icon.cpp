/*
 * Turns the bytes of an icon group into RGBA images, either the one nearest a wanted size, scaled
 * if need be, or each one that can be read. The group's directory is checked first, then an
 * entry's bytes go to the PNG or the bitmap reader. Both hand back the same layout, top-down BGRA
 * colour and a mask, which icon_from_bitmaps merges into one RGBA image. Failures travel as Result
 * up to the two window-icon functions, which turn them into an empty list or no icon.
 */
#include "config/icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <cstring>

#include "core/embedded.hpp"

namespace pelliwig::generated {
extern const shell::EmbeddedTable window_icon;
}

namespace pelliwig::config {

using shell::Error;
using shell::Icon;
using shell::Result;

int system_icon_size() {
    // X11 has no system icon metric; window managers scale what they are given. The size a
    // desktop shows for a window's large icon is 32.
    const int size = 32;
    return size < 1 ? 32 : size;
}

// An empty list also gives 0, so the caller must make sure there is an image. For 16, 24, 32, 48
// and wanted 40, both 32 and 48 are 8 away and 48 wins; among equal sizes the first stays.
std::size_t nearest_icon(const std::vector<int>& sizes, int wanted) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        const int d = std::abs(sizes[i] - wanted), bd = std::abs(sizes[best] - wanted);
        if (d < bd || (d == bd && sizes[i] > sizes[best])) best = i;
    }
    return best;
}

Icon icon_from_bitmaps(int width, int height, std::vector<std::uint8_t> px,
                       const std::vector<std::uint8_t>& mask) {
    const std::size_t pixels = px.size() / 4;
    bool has_alpha = false;
    for (std::size_t i = 0; i < pixels && !has_alpha; ++i) has_alpha = px[i * 4 + 3] != 0;
    if (!has_alpha) {
        // A mask shorter than the colour leaves the remaining pixels at alpha 0, fully
        // transparent.
        const std::size_t n = std::min(pixels, mask.size() / 4);
        for (std::size_t i = 0; i < n; ++i) px[i * 4 + 3] = mask[i * 4] == 0 ? 255 : 0;
    }
    for (std::size_t i = 0; i < pixels; ++i) std::swap(px[i * 4], px[i * 4 + 2]);
    return Icon{width, height, std::move(px)};
}

namespace {

std::uint32_t u32(const std::uint8_t* p) {
    // The top byte is widened before the shift because as an int a value of 128 or more would run
    // into the sign bit. Reading byte by byte also works at any alignment.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Both buffers hold 4 bytes per pixel, rows top to bottom without padding, so one offset serves
// both.
struct Bitmaps {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra, mask;
};

Result<Bitmaps> png_bitmaps(const std::uint8_t* data, std::size_t size) {
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return Error{"no PNG loader"};
    g_autoptr(GError) error = nullptr;
    // Closing ends the decoding, so an image cut short may fail only here; the pixbuf is fetched
    // after both calls succeed.
    const bool ok = gdk_pixbuf_loader_write(loader, data, size, &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
    // The loader owns this pixbuf, so the pixels are copied out before the function returns.
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pb) {
        if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
        return Error{error ? error->message : "unreadable PNG image"};
    }
    Bitmaps b;
    b.width = gdk_pixbuf_get_width(pb);
    b.height = gdk_pixbuf_get_height(pb);
    const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    const guint8* src = gdk_pixbuf_read_pixels(pb);
    b.bgra.resize(static_cast<std::size_t>(b.width) * b.height * 4);
    b.mask.resize(b.bgra.size());
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            // Rows may be padded, so they are stepped by stride, and a pixel has 3 or 4 bytes
            // depending on alpha.
            const guint8* s = src + y * stride + x * channels;
            std::uint8_t* d = &b.bgra[(static_cast<std::size_t>(y) * b.width + x) * 4];
            const std::uint8_t a = alpha ? s[3] : 255;
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = a;
            // The mask the system makes from a PNG image: transparent where alpha is 0.
            std::memset(&b.mask[(static_cast<std::size_t>(y) * b.width + x) * 4], a ? 0 : 255, 4);
        }
    }
    return b;
}

Result<Bitmaps> dib_bitmaps(const std::uint8_t* data, std::size_t size) {
    // The length test comes first so that the header can be read; the last test keeps the colour
    // pointer within the data.
    if (size < 40 || u32(data) < 40 || u32(data) > size) {
        return Error{"icon image has no bitmap header"};
    }
    const int width = static_cast<int>(u32(data + 4));
    // The stored height counts both parts: a 32-pixel icon says 64. A negative height stays
    // negative here and is refused below.
    const int height = static_cast<int>(u32(data + 8)) / 2;  // colour + mask
    const int bits = u16(data + 14);
    if (bits == 1) return Error{"monochrome icons are not supported"};
    if (bits != 32) return Error{"only 32-bit icon images are supported"};
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024) {
        return Error{"icon image has a bad size"};
    }
    const std::uint8_t* colour = data + u32(data);
    const std::size_t colour_row = static_cast<std::size_t>(width) * 4;
    // One bit per pixel, each row padded to 4 bytes: width 48 gives (48 + 31) / 32 = 2 words, so 8
    // bytes.
    const std::size_t mask_row = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t available = size - u32(data);
    const std::size_t rows_read = std::min<std::size_t>(height, available / colour_row);
    if (rows_read < static_cast<std::size_t>(height)) {
        // Worded as the system's own bitmap read reports a short read. (GetDIBits is the Windows
        // call that copies a bitmap's rows; here the rows are read straight from the icon bytes.)
        return Error{"GetDIBits copied " + std::to_string(rows_read) + " of " +
                     std::to_string(height) + " scan lines"};
    }
    Bitmaps b;
    b.width = width;
    b.height = height;
    b.bgra.resize(colour_row * height);
    b.mask.assign(colour_row * height, 0);
    const std::uint8_t* and_mask = colour + colour_row * height;
    // This cannot wrap, since all colour rows were found present above. Mask bits beyond the end
    // of the data count as clear, so a missing mask means opaque.
    const std::size_t mask_bytes = available - colour_row * height;
    for (int y = 0; y < height; ++y) {
        const int src_row = height - 1 - y;  // stored bottom-up
        std::memcpy(&b.bgra[y * colour_row], colour + src_row * colour_row, colour_row);
        for (int x = 0; x < width; ++x) {
            // The highest bit is the leftmost pixel: x = 10 is byte 1 of the row, shifted right by
            // 5.
            const std::size_t at = src_row * mask_row + x / 8;
            const bool set = at < mask_bytes && (and_mask[at] >> (7 - x % 8)) & 1;
            std::memset(&b.mask[y * colour_row + x * 4], set ? 255 : 0, 4);
        }
    }
    return b;
}

}  // namespace

namespace {

// Success promises that all 16-byte directory entries are present, 6 + 6 * 16 = 102 bytes for six
// images, so later code indexes them unchecked.
Result<std::size_t> image_count(const std::vector<std::uint8_t>& ico) {
    if (ico.size() < 6 || u16(&ico[0]) != 0 || u16(&ico[2]) != 1) {
        return Error{"not an icon group"};
    }
    const std::size_t count = u16(&ico[4]);
    if (count == 0 || ico.size() < 6 + count * 16) return Error{"icon group has no images"};
    return count;
}

// The group's image `index` at its own size.
Result<Icon> decode_image(const std::vector<std::uint8_t>& ico, std::size_t index) {
    // The index must be below image_count's result.
    const std::uint8_t* entry = &ico[6 + index * 16];
    const std::size_t length = u32(entry + 8), offset = u32(entry + 12);
    // The offset is tested first, otherwise the subtraction could wrap and let a bad length
    // through.
    if (offset > ico.size() || length > ico.size() - offset) return Error{"icon image cut short"};
    const std::uint8_t* data = &ico[offset];
    static const std::uint8_t png_magic[] = {0x89, 'P', 'N', 'G'};
    // The signature decides the format, not the directory; the length is tested before the four
    // bytes are compared.
    auto bitmaps = length >= 4 && std::memcmp(data, png_magic, 4) == 0 ? png_bitmaps(data, length)
                                                                       : dib_bitmaps(data, length);
    if (!bitmaps) return Error{bitmaps.error()};
    auto& b = bitmaps.value();
    return icon_from_bitmaps(b.width, b.height, std::move(b.bgra), b.mask);
}

}  // namespace

Result<Icon> load_icon_group(const std::vector<std::uint8_t>& ico, int wanted) {
    auto count = image_count(ico);
    if (!count) return Error{count.error()};
    std::vector<int> sizes;
    for (std::size_t i = 0; i < count.value(); ++i) {
        // The width is a single byte, so 256 is stored as 0. Only widths are compared when
        // choosing.
        const int w = ico[6 + i * 16];
        sizes.push_back(w == 0 ? 256 : w);
    }
    auto decoded = decode_image(ico, nearest_icon(sizes, wanted));
    if (!decoded) return Error{decoded.error()};
    Icon icon = std::move(decoded.value());
    if (icon.width != wanted || icon.height != wanted) {
        // This wraps icon.rgba without copying or owning it, so icon must stay alive and unchanged
        // until the scaling is done.
        g_autoptr(GdkPixbuf) src =
            gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                     icon.height, icon.width * 4, nullptr, nullptr);
        g_autoptr(GdkPixbuf) scaled =
            gdk_pixbuf_scale_simple(src, wanted, wanted, GDK_INTERP_BILINEAR);
        if (!scaled) return Error{"icon could not be scaled"};
        Icon out{wanted, wanted, {}};
        const guint8* p = gdk_pixbuf_read_pixels(scaled);
        const int stride = gdk_pixbuf_get_rowstride(scaled);
        // Copied row by row to drop any padding the scaled pixbuf has.
        for (int y = 0; y < wanted; ++y)
            out.rgba.insert(out.rgba.end(), p + y * stride, p + y * stride + wanted * 4);
        return out;
    }
    return icon;
}

// Because images can be left out, a position in the result need not match the group's index. A bad
// directory gives an empty list.
std::vector<Icon> icon_group_images(const std::vector<std::uint8_t>& ico) {
    std::vector<Icon> out;
    auto count = image_count(ico);
    if (!count) return out;
    for (std::size_t i = 0; i < count.value(); ++i) {
        // An image that cannot be read is left out; the others still serve.
        if (auto icon = decode_image(ico, i)) out.push_back(std::move(icon.value()));
    }
    return out;
}

std::vector<Icon> window_icons() {
    auto ico = shell::read_file(generated::window_icon, "/icon.ico");
    return ico ? icon_group_images(*ico) : std::vector<Icon>{};
}

std::optional<Icon> default_window_icon() {
    auto ico = shell::read_file(generated::window_icon, "/icon.ico");
    if (!ico) return std::nullopt;
    auto icon = load_icon_group(*ico, system_icon_size());
    if (!icon) return std::nullopt;  // not reported: the program goes on without one
    // value() is used as a reference here, so without the move the pixels would be copied.
    return std::move(icon.value());
}

}  // namespace pelliwig::config
