/*
 * Decides whether a grant lets a caller run a command, by looking the key up in a denied and an
 * allowed table and testing each entry found against the caller's origin. A matching denial wins
 * over any matching allowance, and a key that neither table lists is refused.
 */
#include "core/acl.hpp"

namespace shell {

namespace {
// The local flag must agree first; then one matching window or web view pattern is enough. An
// entry with both lists empty matches nobody.
bool entry_matches(const GrantEntry& entry, const CallOrigin& origin) {
    if (entry.local != origin.local) return false;
    for (const auto& w : entry.windows) {
        if (w.matches(origin.window)) return true;
    }
    for (const auto& v : entry.webviews) {
        if (v.matches(origin.webview)) return true;
    }
    return false;
}

bool any_match(const std::map<std::string, std::vector<GrantEntry>>& table, std::string_view key,
               const CallOrigin& origin) {
    auto it = table.find(std::string(key));
    if (it == table.end()) return false;
    for (const auto& e : it->second) {
        if (entry_matches(e, origin)) return true;
    }
    return false;
}
}  // namespace

std::optional<std::string> check_grant(const PermissionGrant& grant, std::string_view key,
                                       const CallOrigin& origin) {
    if (any_match(grant.denied, key, origin) || !any_match(grant.allowed, key, origin)) {
        return not_allowed_text(key);
    }
    return std::nullopt;
}

}  // namespace shell
