// The page's permission grant: the catalogue of every service's permissions, and the grant
// resolved from the one capability of window `main`.
#pragma once

#include <string>
#include <vector>

#include "core/shell_context.hpp"

namespace pelliwig::config {

shell::PermissionCatalogue permission_catalogue();

// The capability's permission references, in order.
std::vector<std::string> main_capability();

// Expands the references through the catalogue; throws when a reference is unknown or the
// window pattern does not compile.
shell::PermissionGrant resolve_grant(const shell::PermissionCatalogue& catalogue,
                                     const std::vector<std::string>& references,
                                     const std::string& window_pattern);

}  // namespace pelliwig::config
