// The grant check made on every page call before anything runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/shell_context.hpp"

namespace shell {

struct CallOrigin {
    std::string window;   // label of the calling window
    std::string webview;  // label of the calling web view
    bool local = true;    // the call came from a page the shell serves itself
};

// The refusal text for `key`, or nothing when the grant allows the call.
std::optional<std::string> check_grant(const PermissionGrant& grant, std::string_view key,
                                       const CallOrigin& origin);

inline std::string not_allowed_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}
inline std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace shell
