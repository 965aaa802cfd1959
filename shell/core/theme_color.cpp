/*
 * Finds the background colour a page declares, by pattern matching rather than a full HTML parse.
 * One expression picks out the meta tags, a second splits each into attributes; both are compiled
 * on first use and kept.
 */
#include "core/theme_color.hpp"

#include <glib.h>

#include <map>

namespace shell {

namespace {

// Attribute names lower-cased, values unquoted.
std::map<std::string, std::string> attributes(const char* tag) {
    static GRegex* attr = g_regex_new(
        R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))re",
        G_REGEX_OPTIMIZE, G_REGEX_MATCH_DEFAULT, nullptr);
    std::map<std::string, std::string> out;
    GMatchInfo* raw = nullptr;
    g_regex_match(attr, tag, G_REGEX_MATCH_DEFAULT, &raw);
    g_autoptr(GMatchInfo) match = raw;
    for (; g_match_info_matches(match); g_match_info_next(match, nullptr)) {
        g_autofree gchar* name = g_match_info_fetch(match, 1);
        g_autofree gchar* lower = g_ascii_strdown(name, -1);
        std::string value;
        // Groups 2 to 4 are the double-quoted, single-quoted and bare forms; at most one holds
        // text.
        for (int group = 2; group <= 4; ++group) {
            g_autofree gchar* v = g_match_info_fetch(match, group);
            if (v && *v) value = v;
        }
        // emplace keeps the first value when an attribute is repeated.
        out.emplace(lower, value);
    }
    return out;
}

}  // namespace

std::optional<std::string> theme_color(std::string_view html, bool dark) {
    static GRegex* meta =
        g_regex_new(R"(<meta\s[^>]*>)", G_REGEX_CASELESS, G_REGEX_MATCH_DEFAULT, nullptr);
    // GRegex needs NUL-terminated text, and the match info points into it, so this copy must
    // outlive the loop.
    const std::string text(html);
    const char* scheme = dark ? "dark" : "light";
    std::optional<std::string> any;
    GMatchInfo* raw = nullptr;
    g_regex_match(meta, text.c_str(), G_REGEX_MATCH_DEFAULT, &raw);
    g_autoptr(GMatchInfo) match = raw;
    for (; g_match_info_matches(match); g_match_info_next(match, nullptr)) {
        g_autofree gchar* tag = g_match_info_fetch(match, 0);
        auto attrs = attributes(tag);
        if (g_ascii_strcasecmp(attrs["name"].c_str(), "theme-color") != 0) continue;
        if (attrs["content"].empty()) continue;
        const std::string& media = attrs["media"];
        if (media.empty()) {
            // A tag without media is only a fallback, and the first one stays; the search goes on
            // for a tag naming the scheme, such as "(prefers-color-scheme: dark)", which wins at
            // once.
            if (!any) any = attrs["content"];
        } else if (media.find(scheme) != std::string::npos) {
            return attrs["content"];
        }
    }
    return any;
}

}  // namespace shell
