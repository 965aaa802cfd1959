/*
 * Turns the raw path of a page request into a key of the embedded files, then into bytes with a
 * content type. The raw text is first reduced to a normal form, and that form is tried against the
 * provider under several names until one exists. The origin test stands apart from this path and
 * works on the whole URI.
 */
#include "core/asset_path.hpp"

#include <glib.h>

namespace shell {

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text. An incomplete or non-hex escape, such as "%4" at
        // the end or "%zz", is copied through as it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string valid_utf8(const std::string& bytes) {
    g_autofree gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return fixed;
}

// Empty segments are dropped and each other one gets a leading slash, so "a//b/" becomes "/a/b".
// The index runs one past the end to finish the last segment.
std::string normalise(std::string_view path) {
    std::string out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) {
            out += '/';
            out.append(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return out.empty() ? "/" : out;
}
}  // namespace

std::string reduce_request_path(std::string_view raw) {
    // The cut comes before decoding, so an escaped "%3F" stays part of the file name and does not
    // start a query.
    const std::size_t cut = raw.find_first_of("?#");
    std::string_view path = raw.substr(0, cut);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = valid_utf8(percent_decode(path));
    if (decoded.empty()) decoded = "index.html";
    return normalise(decoded);
}

bool is_under_origin(std::string_view origin, std::string_view uri) {
    if (!uri.starts_with(origin)) return false;
    const std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string mime_type_for(std::string_view path) {
    auto ext = [&](std::string_view e) { return path.ends_with(e); };
    if (ext(".html") || ext(".htm")) return "text/html";
    if (ext(".css")) return "text/css";
    if (ext(".js") || ext(".mjs")) return "text/javascript";
    if (ext(".svg")) return "image/svg+xml";
    if (ext(".png")) return "image/png";
    if (ext(".json") || ext(".webmanifest")) return "application/json";
    if (ext(".woff2")) return "font/woff2";
    if (ext(".woff")) return "font/woff";
    if (ext(".ico")) return "image/x-icon";
    if (ext(".jpg") || ext(".jpeg")) return "image/jpeg";
    if (ext(".webp")) return "image/webp";
    if (ext(".txt")) return "text/plain";
    return "application/octet-stream";
}

std::optional<std::string> resolve_asset_path(const AssetProvider& assets, std::string_view raw) {
    const std::string path = reduce_request_path(raw);
    // For "/about" this tries "/about", "/about.html", "/about/index.html" and "/index.html".
    // Because of the last, an unknown path gets the main page, and nothing is returned only when
    // that is absent too.
    for (std::string candidate :
         {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (assets.has(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<ServedAsset> resolve_asset(const AssetProvider& assets, std::string_view raw) {
    auto path = resolve_asset_path(assets, raw);
    if (!path) return std::nullopt;
    auto bytes = assets.get(*path);
    if (!bytes) return std::nullopt;
    // The type follows the path that answered, so "/about" served from "/about.html" is
    // "text/html".
    return ServedAsset{*path, std::move(*bytes), mime_type_for(*path)};
}

}  // namespace shell
