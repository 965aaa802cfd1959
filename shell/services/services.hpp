// The shell's three services: single instance, notifications, launch at login.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "core/handoff.hpp"

namespace shell {

// Second-launch callback: the application, the later launch's arguments, its working directory.
using SecondInstanceFn =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// A lock file "<id>-sim" beside the page's storage and a Unix socket "<id>-siw" in the user's
// runtime directory, named in the lock file. A later launch hands over its working directory and
// arguments and ends (see second_launch).
std::unique_ptr<Service> single_instance(SecondInstanceFn on_second_instance);

// This process's arguments, byte for byte (they need not be valid UTF-8).
std::vector<std::string> process_args();

// Sends a hand-over frame to the instance listening on `socket_path`: up to 40 looks 25 ms
// apart, then the frame and its one-byte answer, all within `timeout`. True when the running
// instance took it.
bool hand_over(const std::string& socket_path, const std::string& frame,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A later launch's whole work: hands `handoff` over to the instance listening on `socket_path`
// and answers the launch's exit code: 0 once that instance took it. When it did not (hung, or
// flooded with launches), says so on the error stream and answers 1, so that nothing takes the
// launch for a success.
int second_launch(const std::string& socket_path, const Handoff& handoff,
                  const std::string& product_name,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The page's notification object, shown as freedesktop notifications.
std::unique_ptr<Service> notification();

// An XDG autostart entry that starts the program with `args`.
std::unique_ptr<Service> autostart(std::vector<std::string> args);

// Where the autostart entry lives (for tests).
std::string autostart_entry_path(const std::string& product_name);

}  // namespace shell
