// The Exec line of a desktop entry that starts the program: the launcher entry written at install
// and the launch-at-login entry share it.
#pragma once

#include <string>
#include <vector>

namespace shell {

// One word of an Exec line, quoted by the desktop-entry rules (GKeyFile adds the key-file
// escaping on top).
std::string desktop_exec_quote(const std::string& arg);

// The program (any absolute path) and its plain arguments, in a form both the desktop-entry
// rules and GLib's launcher read back as exactly these words.
std::string desktop_exec(const std::string& program, const std::vector<std::string>& args);

}  // namespace shell
