// The colour a page declares for its background (<meta name="theme-color">, one per colour
// scheme), read from the page's document when it is packed: the shell fills its window with it
// before the engine has drawn any of the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pack {

// The content of the theme-color meta for the scheme: one whose media names the scheme first,
// then one without media; nothing when the page declares neither.
std::optional<std::string> theme_color(std::string_view html, bool dark);

}  // namespace pack
