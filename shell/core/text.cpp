/*
 * Cleans a text so that it can leave for the desktop.
 */
#include "core/text.hpp"

#include <glib.h>

#include <algorithm>

namespace shell {

std::string desktop_text(const std::string& text) {
    std::string out = text;
    // NULs go first, since g_utf8_validate refuses them when given a length.
    out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    if (g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return out;
    g_autofree gchar* valid = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
    return valid;
}

}  // namespace shell
