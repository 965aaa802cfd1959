/*
 * Checks that a desktop entry's Exec line survives quoting and starts the intended program. One
 * test compares quoted strings directly; the other writes a small script into awkwardly named
 * folders, builds an entry for it, validates that entry with the external tool and launches it
 * through GLib. The script reports its own path and arguments in a file, which is what the test
 * finally compares.
 */
#include <gio/gdesktopappinfo.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/desktop_exec.hpp"
#include "core/glib_ptr.hpp"
#include "services/services.hpp"

TEST(Autostart, ExecLineQuotesTheProgramPath) {
    EXPECT_EQ(shell::desktop_exec_quote("/opt/pelliwig/bin/pelliwig"),
              "\"/opt/pelliwig/bin/pelliwig\"");
    EXPECT_EQ(shell::desktop_exec_quote("/home/a b/$x`\"\\"), "\"/home/a b/\\$x\\`\\\"\\\\\"");
    EXPECT_EQ(shell::desktop_exec_quote("/home/100%/pelliwig"), "\"/home/100%%/pelliwig\"");
}

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// GLib's launcher (what GNOME and other GLib-based sessions start autostart entries with) must
// accept the entry and start exactly the program, whatever its folder is called; the entry stays
// valid by the desktop-entry rules (desktop-file-validate).
TEST(Autostart, GLibStartsTheProgramWhateverItsPath) {
    g_autofree gchar* root = g_dir_make_tmp("pelliwig-autostart-XXXXXX", nullptr);
    ASSERT_TRUE(root);
    const std::string said = std::string(root) + "/said";
    // Each name aims at one layer of parsing: spaces split arguments, percent signs look like
    // field codes, and the last name holds the characters that need a backslash.
    const char* folders[] = {"plain", "with space", "100%", "%U %f", "a%%b", "$HOME `x` \"q\" \\"};
    for (const char* folder : folders) {
        const std::string dir = std::string(root) + "/" + folder;
        ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0) << folder;
        const std::string program = dir + "/pelliwig";
        // The script prints $0 and each argument followed by a bar, so a path split at a space
        // would show up as extra fields. The stream is a temporary, so the file is flushed and
        // closed at the end of this statement, before anything tries to execute it.
        std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" << said << "'\n";
        ASSERT_EQ(g_chmod(program.c_str(), 0700), 0);
        // Removes the report of the previous folder, otherwise the wait below would end at once on
        // stale text.
        g_unlink(said.c_str());

        g_autoptr(GKeyFile) file = g_key_file_new();
        g_key_file_set_string(file, "Desktop Entry", "Type", "Application");
        g_key_file_set_string(file, "Desktop Entry", "Name", "Pelliwig");
        const std::string exec = shell::desktop_exec(program, {"--background"});
        // GKeyFile escapes backslashes once more when it stores a string, on top of the Exec
        // quoting, and undoes that on reading. The value passed here is therefore the Exec line
        // without that outer layer.
        g_key_file_set_string(file, "Desktop Entry", "Exec", exec.c_str());
        const std::string entry = std::string(root) + "/entry.desktop";
        ASSERT_TRUE(g_key_file_save_to_file(file, entry.c_str(), nullptr));
        const char* validate[] = {"desktop-file-validate", entry.c_str(), nullptr};
        g_autofree gchar* complaints = nullptr;
        gint status = -1;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(validate), nullptr,
                                 G_SPAWN_SEARCH_PATH, nullptr, nullptr, &complaints, nullptr,
                                 &status, nullptr));
        EXPECT_EQ(status, 0) << folder << ": " << complaints;
        EXPECT_STREQ(complaints, "") << folder;

        g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_keyfile(file);
        ASSERT_TRUE(info) << folder << ": GLib refuses Exec=" << exec;
        g_autoptr(GError) error = nullptr;
        ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
            << folder << ": " << (error ? error->message : "");
        std::string out;
        // The launch does not wait for the program, so the report is polled every 10 ms, for about
        // two seconds at most.
        for (int i = 0; i < 200 && out.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            out = read_all(said);
        }
        EXPECT_EQ(out, program + "|--background|") << folder << ": Exec=" << exec;
    }
    g_autofree gchar* rm = g_strdup_printf("rm -rf '%s'", root);
    EXPECT_EQ(std::system(rm), 0);
}
