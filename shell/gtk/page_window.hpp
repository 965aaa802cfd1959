// One window of the program: a GTK toplevel holding a WebKit view of the program's page, with
// the bridge and the shell's scripts placed in the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include <optional>
#include <utility>

#include "app.hpp"
#include "core/glib_ptr.hpp"
#include "core/placement.hpp"

namespace shell::gtk {

class Runtime;

class PageWindow final : public Window {
  public:
    PageWindow(Runtime& runtime, const WindowRecord& record);
    ~PageWindow() override;

    const std::string& label() const override { return record_.label; }
    App& app() const override;
    bool has_webview() const override { return view_ != nullptr; }
    Outcome show() override;
    Outcome hide() override;
    Outcome unminimize() override;
    Outcome show_minimized() override;
    Outcome set_focus() override;
    bool is_visible() const override;
    bool is_minimized() const override;
    void eval(const std::string& script) override;

    // Where the window is and its size, in logical pixels, as the page reads them; while hidden,
    // as it was when it was hidden.
    std::pair<int, int> read_position();
    std::pair<int, int> read_size();
    void move(int x, int y);
    // A new size, at most the monitor's, in logical pixels.
    void resize(int width, int height);
    // The page is about to set a size or place: the window as the page read it is remembered
    // until the page puts it back. A maximised window ignores a new size or place: it is
    // unmaximised first, and maximised again when the size and place it had are set back.
    void page_changes_placement();
    // The page that changed the window's place is gone: the window goes back as it was.
    void put_back_placement();
    PlacementMemory placement_memory;

    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    int scale() const { return gtk_widget_get_scale_factor(window_); }
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;

    // The last press on the page, for the drag regions' window move.
    struct Press {
        guint button = 0;
        gdouble x_root = 0, y_root = 0;
        guint32 time = 0;
    } last_press;

  private:
    void create_toplevel();
    void cover_first_frame();
    void wait_for_first_frame();
    void set_window_background(const GdkRGBA* color);
    void create_content_manager();
    void create_view();
    void connect_view_signals();
    void connect_window_signals();
    std::string page_url() const;
    std::string page_path() const;

    static gboolean on_draw_cover(GtkWidget*, cairo_t*, gpointer self);
    static gboolean on_draw_catch_up(GtkWidget*, cairo_t*, gpointer self);
    static void on_first_frame(GObject* view, GAsyncResult*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static gboolean reload_page(gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                               gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);

    Runtime& runtime_;
    WindowRecord record_;
    GtkWidget* window_ = nullptr;  // owned by GTK once created; destroyed in the destructor
    WebKitWebView* view_ = nullptr;
    GObjectPtr<WebKitUserContentManager> content_;
    bool first_load_ = true;
    // The page's background, shown until its first frame is up.
    std::optional<GdkRGBA> cover_;
    GObjectPtr<GCancellable> first_frame_;
    // A window without the page's background to fill it with waits for its first page to load
    // before it shows and takes the focus, so it never shows blank or half drawn.
    bool loaded_ = false;
    bool show_on_load_ = false;
    bool focus_on_load_ = false;
    bool shown_once_ = false;
    Placement current_placement() const;
    // The window as it was hidden, kept and shown again as it was.
    std::optional<Placement> hidden_;
    // What the page last read, for the memory of its next change.
    std::optional<std::pair<int, int>> read_position_, read_size_;
    bool read_maximised_ = false;
    bool read_hidden_ = false;
    // Maximised again by the page's restore; the window manager has not said so yet.
    std::optional<Placement> maximising_;
    // A size or place asked of the shown window that the window manager has not applied yet.
    PendingPlacement pending_;
    void ask_size(int width, int height);
    void ask_position(int x, int y);
    // Page reloads after its web process ended, for backing off when it keeps ending.
    gint64 last_reload_ = 0;
    int quick_reloads_ = 0;
    guint reload_source_ = 0;
};

}  // namespace shell::gtk
