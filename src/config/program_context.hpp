// What this program hands the shell (its ShellContext), assembled once at start.
#pragma once

#include "config/assets.hpp"
#include "core/shell_context.hpp"

namespace pelliwig::config {

shell::WindowRecord main_window_record();

// Parses "1.0.0"; throws on anything else.
shell::SemVer parse_version(const std::string& text);

// Throws when the configuration cannot be built (start-up then ends with 101).
shell::ShellContext build_context(AssetTable assets);

}  // namespace pelliwig::config
