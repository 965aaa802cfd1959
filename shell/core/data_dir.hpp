// Where the program keeps the page's storage: one folder per user and data home.
#pragma once

#include <glib.h>

#include <string>

namespace shell {

inline std::string page_data_dir() {
    g_autofree gchar* dir = g_build_filename(g_get_user_data_dir(), "pelliwig", nullptr);
    return dir;
}

}  // namespace shell
