// The tray icon's StatusNotifierItem (libayatana-appindicator), with a light stand-in of our own
// for desktops that have no host for one.
#pragma once

#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace shell::gtk {

// A new indicator (an application status item) named `id`; the caller owns it. Its icon is a
// PNG file in its icon theme folder, named by its icon name.
AppIndicator* new_tray_indicator(const std::string& id);

}  // namespace shell::gtk
