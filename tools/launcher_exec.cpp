// Prints the launcher entry's Exec value for the program installed at the given path, escaped
// for a key file: run by `cmake --install`, which only then knows the prefix.
#include <glib.h>

#include <cstdio>

#include "core/desktop_exec.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    const std::string exec = shell::desktop_exec(argv[1], {});
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_key_file_set_string(file, G_KEY_FILE_DESKTOP_GROUP, "Exec", exec.c_str());
    g_autofree gchar* value = g_key_file_get_value(file, G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr);
    std::fputs(value, stdout);
    return 0;
}
