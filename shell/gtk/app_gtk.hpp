// The GTK + WebKitGTK runtime behind shell::App.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "gtk/gobject_ptr.hpp"

namespace shell::gtk {

// Declared ahead because the two classes refer to each other: a window keeps a reference to its
// app, and the app owns its windows.
class GtkApp;

// One toplevel with the web view that fills it. The constructor builds everything and starts the
// page load; afterwards GTK's signals drive the object through the static handlers. It must not
// outlive its GtkApp, which it holds by reference.
class GtkWindowImpl final : public Window {
  public:
    GtkWindowImpl(GtkApp& app, const WindowRecord& record);
    ~GtkWindowImpl() override;

    const std::string& label() const override { return record_.label; }
    App& app() const override;
    bool has_webview() const override { return view_ != nullptr; }
    Outcome show() override;
    Outcome hide() override;
    Outcome unminimize() override;
    Outcome set_focus() override;
    bool is_visible() const override;
    bool is_minimized() const override;
    void eval(const std::string& script) override;

    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    int scale() const { return gtk_widget_get_scale_factor(window_); }
    // Kept here as last requested; the query command answers from this field and does not ask GTK.
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;

    // The last press on the page, for the drag regions' window move.
    struct Press {
        // Zero means that no press has been seen yet, as GDK numbers buttons from 1.
        guint button = 0;
        // Root-window coordinates, which is the form gtk_window_begin_move_drag expects, together
        // with the time of the press.
        gdouble x_root = 0, y_root = 0;
        guint32 time = 0;
    } last_press;

  private:
    // The handlers are static because GTK calls plain C functions; the last argument carries the
    // window, given when the signal was connected.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                               gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);

    GtkApp& app_;
    // The window's own copy of its configuration, which also backs the reference that label()
    // returns.
    WindowRecord record_;
    GtkWidget* window_ = nullptr;  // owned by GTK once created; destroyed in the destructor
    WebKitWebView* view_ = nullptr;
    // A reference of the window's own, separate from the one the view holds.
    GObjectPtr<WebKitUserContentManager> content_;
    // Tells the commit of the window's initial page from later ones, which stand for a replaced
    // page.
    bool first_load_ = true;
};

// Owns what the shell needs at run time: windows, web context, dispatcher, and the resources and
// trays a page creates. Use it in the order construct, init_runtime, register commands and
// scripts, run. Callbacks hold its plain address, so it must stay in place.
class GtkApp final : public App {
  public:
    struct Hooks {
        std::function<bool(const Invoke&)> invoke_handler;
        std::function<Outcome(App&)> setup;
        std::vector<std::function<void(Window&, WindowEvent&)>> window_listeners;
    };

    GtkApp(ShellContext context, Hooks hooks);
    ~GtkApp() override;

    // Must succeed before a service starts or run is called, since it opens the display and
    // registers the shell's own commands.
    Outcome init_runtime();

    // Does not return: after the main loop it ends the process with the code given to exit, or 0
    // if there was none.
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
    void handle_message(GtkWindowImpl& window, const std::string& json_text,
                        WebKitScriptMessageReply* reply, JSCContext* js);
    void window_event(GtkWindowImpl& window, WindowEvent& event);
    // A new page replaced the old one in a window: the old page's resources go.
    void page_replaced(GtkWindowImpl& window);
    // Services whose state belongs to one page load drop it here.
    void on_page_replaced(std::function<void()> hook) {
        // Hooks accumulate and cannot be removed, so what they capture must live as long as the
        // app.
        page_reset_hooks_.push_back(std::move(hook));
    }

  private:
    void create_web_context();
    void create_windows();
    [[noreturn]] void finish();
    static gboolean on_loop_ready(gpointer self);
    void add_test_page_settings();
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
    static void serve_request(WebKitURISchemeRequest* request, gpointer self);

    // Declared before dispatcher_, which is constructed from the grant in it; members are
    // initialised in the order of declaration.
    ShellContext context_;
    Hooks hooks_;
    Dispatcher dispatcher_;
    bool automation_ = false;
    int exit_code_ = 0;
    // Set by the first exit and never cleared.
    bool exiting_ = false;
    // Set by the loop's first callback; together with the GTK main level it tells exit whether
    // there is a loop to quit.
    bool loop_running_ = false;
    std::function<void(App&)> on_run_event_;
    // Each window reads this list once, in its constructor, so a script added later reaches only
    // windows created after it.
    std::vector<std::string> page_scripts_;
    std::vector<std::function<void()>> page_reset_hooks_;
    GObjectPtr<WebKitWebContext> web_context_;
    // The first entry is the window that automation drives. The order follows the configuration,
    // without the records that are not to be created.
    std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
    ResourceTable resources_;
    TrayRegistry trays_;
};

// The shell's core services (window, resources, app queries): registered by the runtime.
void register_core_commands(GtkApp& app);
// Tray icons and menus.
void register_tray_commands(GtkApp& app);

}  // namespace shell::gtk
