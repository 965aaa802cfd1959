// The scripts the shell places in the page (shell/page/*.js), packed at build time.
#pragma once

#include "core/embedded.hpp"

namespace shell::generated {
extern const shell::EmbeddedTable page_scripts;
}
