// The default window icon, read from the icon group embedded in the binary (16, 24, 32, 48,
// 64 and 256 pixels, as in an .ico file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/shell_context.hpp"

namespace pelliwig::config {

// The system's icon size; below 1 counts as 32.
int system_icon_size();

// Index of the image whose size is nearest `wanted` (the larger one on a tie).
std::size_t nearest_icon(const std::vector<int>& sizes, int wanted);

// Colour pixels in blue-green-red-alpha order, rows top to bottom; mask pixels read the same
// way. Keeps the colour alpha unless it is zero everywhere, then takes alpha from the mask
// (opaque where the mask's first byte is 0), and turns the pixels into red-green-blue-alpha.
shell::Icon icon_from_bitmaps(int width, int height, std::vector<std::uint8_t> bgra,
                              const std::vector<std::uint8_t>& mask);

// Reads an icon group (.ico bytes) at `wanted` pixels, scaling when no image has that size.
shell::Result<shell::Icon> load_icon_group(const std::vector<std::uint8_t>& ico, int wanted);

// Every image of an icon group at its own size, in the group's order; unreadable ones left out.
std::vector<shell::Icon> icon_group_images(const std::vector<std::uint8_t>& ico);

// The icon group compiled into the program, or nothing when it cannot be read.
std::optional<shell::Icon> default_window_icon();

// Every size of the icon group compiled into the program, for the window manager to choose from.
std::vector<shell::Icon> window_icons();

}  // namespace pelliwig::config
