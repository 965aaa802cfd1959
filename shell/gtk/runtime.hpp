// The GTK + WebKitGTK runtime behind shell::App: the event loop, the web context and the page
// origin's file server, the windows, and the bridge's messages handed to the dispatcher.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "core/glib_ptr.hpp"
#include "gtk/page_window.hpp"

namespace shell::gtk {

class Runtime final : public App {
  public:
    struct Hooks {
        std::function<bool(const Invoke&)> invoke_handler;
        std::function<Outcome(App&)> setup;
        std::vector<std::function<void(Window&, WindowEvent&)>> window_listeners;
    };

    Runtime(ShellContext context, Hooks hooks);
    ~Runtime() override;

    // Registers the shell's own commands; needs no display, so that a second launch hands
    // over to the running one even where it could not open a display of its own.
    Outcome init();
    Outcome open_display();

    [[noreturn]] void run(std::function<void(App&)> on_run_event) override;
    void exit(int code) override;
    Window* get_window(const std::string& label) override;
    const ShellContext& context() const override { return context_; }
    ResourceTable& resources() override { return resources_; }
    TrayRegistry& trays() override { return trays_; }
    void register_command(const std::string& key, CommandFn fn) override;
    void add_page_script(std::string source) override;
    void send_to_channel(const std::string& window_label, std::uint32_t channel,
                         const json& message) override;

    // Used by the windows.
    WebKitWebContext* web_context() const { return web_context_.get(); }
    const std::vector<std::string>& page_scripts() const { return page_scripts_; }
    const std::string& token() const { return dispatcher_.token(); }
    bool automation() const { return automation_; }
    std::string page_origin() const;
    void handle_message(PageWindow& window, const std::string& json_text,
                        WebKitScriptMessageReply* reply, JSCContext* js);
    void window_event(PageWindow& window, WindowEvent& event);
    // A new page replaced the old one in a window: the old page's resources go.
    void page_replaced(PageWindow& window);
    // Services whose state belongs to one page load drop it here.
    void on_page_replaced(std::function<void()> hook) {
        page_reset_hooks_.push_back(std::move(hook));
    }

  private:
    void create_web_context();
    void create_windows();
    [[noreturn]] void finish();
    static gboolean on_loop_ready(gpointer self);
    static gboolean on_quit_signal(gpointer self);
    void add_test_page_settings();
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
    static void serve_request(WebKitURISchemeRequest* request, gpointer self);
    void settle_later();
    static gboolean on_settled(gpointer self);

    ShellContext context_;
    Hooks hooks_;
    Dispatcher dispatcher_;
    bool automation_ = false;
    int exit_code_ = 0;
    bool exiting_ = false;
    bool loop_running_ = false;
    std::function<void(App&)> on_run_event_;
    std::vector<std::string> page_scripts_;
    std::vector<std::function<void()>> page_reset_hooks_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::vector<std::unique_ptr<PageWindow>> windows_;
    static constexpr gint64 kSettleSeconds = 20;
    guint settle_source_ = 0;
    gint64 last_activity_us_ = 0;
    ResourceTable resources_;
    TrayRegistry trays_;
};

// The shell's core services (window, resources, app queries): registered by the runtime.
void register_core_commands(Runtime& app);
// Whether a tray host shows one of the page's tray icons, which can bring a hidden window back.
bool tray_shown(App& app);
// Tray icons and menus.
void register_tray_commands(Runtime& app);

}  // namespace shell::gtk
