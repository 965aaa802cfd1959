// The page's own origin: the scheme the shell serves it under and its host.
#pragma once

namespace shell::gtk {

constexpr const char* kScheme = "pelliwig";
constexpr const char* kHost = "localhost";

}  // namespace shell::gtk
