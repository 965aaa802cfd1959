// Our webview window shell on GTK 3 + WebKitGTK: an application builder with services, a
// command handler, a setup hook and window-event listeners; windows by label; the command
// bridge with its grant check; tray registry and resource table.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatch.hpp"
#include "core/resources.hpp"
#include "core/result.hpp"
#include "core/shell_context.hpp"

namespace shell {

class Window;

enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
    bool focused = false;
    // Close requests only: keeps the window open.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};

class Service {
  public:
    virtual ~Service() = default;
    virtual std::string name() const = 0;
    // Registers the service's commands and page scripts; an error stops the build.
    virtual Outcome start(App& app) = 0;
};

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& service(std::unique_ptr<Service> service);
    // The program's own commands (names without "plugin:"); returns whether it took the call.
    Builder& invoke_handler(std::function<bool(const Invoke&)> handler);
    Builder& setup(std::function<Outcome(App&)> hook);
    Builder& on_window_event(std::function<void(Window&, WindowEvent&)> listener);
    // Creates the window runtime, then starts the services in registration order.
    Result<std::unique_ptr<App>> build(ShellContext context);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual App& app() const = 0;
    virtual bool has_webview() const = 0;
    virtual Outcome show() = 0;
    virtual Outcome hide() = 0;
    virtual Outcome unminimize() = 0;
    // Shows the window minimised: in the taskbar, not in front.
    virtual Outcome show_minimized() = 0;
    virtual Outcome set_focus() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    // Runs a script in the window's page (channel messages, events).
    virtual void eval(const std::string& script) = 0;
};

class App {
  public:
    virtual ~App() = default;
    // Runs the event loop and ends the process with the loop's exit code. Never returns.
    [[noreturn]] virtual void run(std::function<void(App&)> on_run_event) = 0;
    // Ends the event loop; the process ends with `code` once the shell has cleaned up.
    virtual void exit(int code) = 0;
    virtual Window* get_window(const std::string& label) = 0;
    virtual const ShellContext& context() const = 0;
    virtual ResourceTable& resources() = 0;
    virtual TrayRegistry& trays() = 0;
    // Services register their "plugin:<service>|<command>" handlers and page scripts here.
    virtual void register_command(const std::string& key, CommandFn fn) = 0;
    virtual void add_page_script(std::string source) = 0;
    // Sends a message to a channel the page made (e.g. a menu item's click).
    virtual void send_to_channel(const std::string& window_label, std::uint32_t channel,
                                 const json& message) = 0;
};

// The text under `key` in the page's local storage as it stands on the disk, not in the
// engine's memory; nothing when none reached it.
Result<std::optional<std::string>> stored_page_item(const std::string& key);

}  // namespace shell
