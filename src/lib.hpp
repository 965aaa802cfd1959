// Start-up and the callbacks the program registers with the shell.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app.hpp"

namespace pelliwig {

// Builds the configuration and the application and runs it; never returns.
[[noreturn]] void run();

void show_main_window(shell::App& app);
void on_second_instance(shell::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);
shell::Outcome on_setup(shell::App& app);
// A window still hidden and without a tray icon a tray host shows is shown minimised.
void show_minimized_unless_tray(shell::App& app);
void on_window_event(shell::Window& window, shell::WindowEvent& event);
std::shared_ptr<shell::TrayIcon> find_tray_icon(shell::App& app);
bool dispatch_command(const shell::Invoke& call);
void quit_app(const shell::Invoke& call);
// What of the page's local storage under args.key reached the disk: its text, or null.
void stored_item(const shell::Invoke& call);

// Whether the process arguments keep the window hidden: one of them is exactly "--background".
bool started_in_background(const std::vector<std::string>& args);

}  // namespace pelliwig
