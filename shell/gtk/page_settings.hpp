// The engine settings of the program's page view. Header-only, so that the bench's empty window
// (its yardstick) is set up by the very same code without linking the shell.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

inline WebKitSettings* new_page_settings(bool automation) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Reminders fall due while the window is hidden: the page's one-second tick must not be
    // slowed down when hidden.
    g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* f = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0) {
            webkit_settings_set_feature_enabled(settings, f, FALSE);
        }
    }
    return settings;
}

}  // namespace shell::gtk
