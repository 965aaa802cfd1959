// The shell's core services as the page reaches them: its window, monitors, resources and the
// application's identity.
#include <gdk/gdkx.h>

#include <algorithm>

#include "gtk/runtime.hpp"

namespace shell::gtk {

namespace {

// An explicit label in the arguments wins over the calling window; one that is not a string is
// ignored. The cast is unchecked, so it holds only while the app's windows are PageWindow objects.
// A null result stays null through it.
PageWindow* window_for(const Invoke& call) {
    const auto& args = call.args();
    std::string label = call.window_label();
    if (args.is_object() && args.contains("label") && args["label"].is_string()) {
        label = args["label"].get<std::string>();
    }
    return static_cast<PageWindow*>(call.app().get_window(label));
}

using WindowFn = std::function<json(PageWindow&, const json& args)>;

// Window commands answer the window's own data; a missing window is an error.
CommandFn on_window(WindowFn fn) {
    // The returned handler owns fn, because it is called long after the registering function has
    // returned. The result is computed before resolve is called, so an exception in fn leaves the
    // call unresolved at this point.
    return [fn = std::move(fn)](const Invoke& call) {
        PageWindow* w = window_for(call);
        if (!w) {
            call.reject("window not found");
            return;
        }
        call.resolve(fn(*w, call.args()));
    };
}

json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }
json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }

// GDK measures monitors in logical pixels, while the page is given physical ones, hence the factor
// on each position and size. A 1920 by 1080 geometry at scale 2 is reported as 3840 by 2160. No
// monitor gives JSON null, and so does a missing model name.
json monitor_json(GdkMonitor* m) {
    if (!m) return nullptr;
    const int scale = gdk_monitor_get_scale_factor(m);
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    const char* model = gdk_monitor_get_model(m);
    return {{"name", model ? json(model) : json(nullptr)},
            {"scaleFactor", scale},
            {"position", position_json(g.x * scale, g.y * scale)},
            {"size", size_json(g.width * scale, g.height * scale)},
            {"workArea",
             {{"position", position_json(wa.x * scale, wa.y * scale)},
              {"size", size_json(wa.width * scale, wa.height * scale)}}}};
}

// An unrealised window is on no monitor yet, so the primary one stands in. That may be null, which
// monitor_json accepts.
GdkMonitor* monitor_of(PageWindow& w) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    if (gdk) return gdk_display_get_monitor_at_window(display, gdk);
    return gdk_display_get_primary_monitor(display);
}

// {"Logical": {..}} or {"Physical": {..}} -> logical pixels of this window.
std::pair<double, double> logical_pair(PageWindow& w, const json& value, const char* a,
                                       const char* b) {
    // Logical values pass unchanged and win if both forms are present. Physical ones are divided
    // by the window's scale: 1600 by 900 at scale 2 gives 800 by 450. If neither form or one of
    // the keys is there, at() throws.
    if (value.contains("Logical")) {
        const auto& v = value.at("Logical");
        return {v.at(a).get<double>(), v.at(b).get<double>()};
    }
    const auto& v = value.at("Physical");
    const double s = w.scale();
    return {v.at(a).get<double>() / s, v.at(b).get<double>() / s};
}

// Strict: a missing value or one that is not a JSON boolean, such as 1, throws instead of being
// converted.
bool bool_value(const json& args) { return args.at("value").get<bool>(); }

// A page's number as pixels: far outside any screen is cut to what X can hold.
int clamp_pixels(double v) {
    // NaN is the one value unequal to itself. It has to be stopped here, since clamp would let it
    // through and its conversion to int is undefined.
    if (!(v == v)) throw std::invalid_argument("not a number");
    // Clamping comes before the cast, because converting a double outside the range of int is
    // undefined too. 1e9 becomes 32767; a fraction is cut off towards zero.
    return static_cast<int>(std::clamp(v, -32767.0, 32767.0));
}

void register_window_queries(Runtime& app) {
    // Puts the common prefix before the command name. The helper is used only within this
    // function, so capturing app by reference is enough.
    auto window = [&](const std::string& cmd, WindowFn fn) {
        app.register_command("plugin:window|" + cmd, on_window(std::move(fn)));
    };
    window("is_visible", [](PageWindow& w, const json&) { return json(w.is_visible()); });
    window("is_minimized", [](PageWindow& w, const json&) { return json(w.is_minimized()); });
    window("is_maximized", [](PageWindow& w, const json&) {
        return json(static_cast<bool>(gtk_window_is_maximized(w.gtk_window())));
    });
    window("is_focused", [](PageWindow& w, const json&) {
        return json(static_cast<bool>(gtk_window_is_active(w.gtk_window())));
    });
    window("is_decorated", [](PageWindow& w, const json&) {
        return json(static_cast<bool>(gtk_window_get_decorated(w.gtk_window())));
    });
    window("is_resizable", [](PageWindow& w, const json&) {
        return json(static_cast<bool>(gtk_window_get_resizable(w.gtk_window())));
    });
    window("is_fullscreen", [](PageWindow& w, const json&) {
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
        // Without a GdkWindow there is no state to read, and the answer is false.
        return json(g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN));
    });
    window("is_always_on_top", [](PageWindow& w, const json&) { return json(w.always_on_top); });
    for (const char* c : {"is_closable", "is_maximizable", "is_minimizable", "is_enabled"}) {
        window(c, [](PageWindow&, const json&) { return json(true); });
    }
    window("title", [](PageWindow& w, const json&) {
        const char* t = gtk_window_get_title(w.gtk_window());
        return json(t ? t : "");
    });
    window("scale_factor", [](PageWindow& w, const json&) { return json(w.scale()); });
    window("outer_position", [](PageWindow& w, const json&) {
        auto [x, y] = w.read_position();
        // The position is read in logical pixels and multiplied by the scale, so that the page
        // gets physical ones like the monitor queries give.
        return position_json(x * w.scale(), y * w.scale());
    });
    window("inner_position", [](PageWindow& w, const json&) {
        int x = 0, y = 0;
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
        // Before the window is realised the origin stays at 0, 0.
        if (g) gdk_window_get_origin(g, &x, &y);
        return position_json(x * w.scale(), y * w.scale());
    });
    auto size = [](PageWindow& w, const json&) {
        auto [width, height] = w.read_size();
        return size_json(width * w.scale(), height * w.scale());
    };
    window("outer_size", size);
    window("inner_size", size);
    window("theme", [](PageWindow&, const json&) {
        gboolean dark = FALSE;
        // g_object_get returns a copy of the name, which g_autofree releases when the lambda ends.
        g_autofree gchar* theme = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     "gtk-theme-name", &theme, nullptr);
        // Either sign is enough: the application's dark preference, or a theme name ending in
        // "-dark" such as Adwaita-dark.
        const bool is_dark = dark || (theme && g_str_has_suffix(theme, "-dark"));
        return json(is_dark ? "dark" : "light");
    });
    window("current_monitor",
           [](PageWindow& w, const json&) { return monitor_json(monitor_of(w)); });
    window("primary_monitor", [](PageWindow&, const json&) {
        return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()));
    });
    window("available_monitors", [](PageWindow&, const json&) {
        GdkDisplay* d = gdk_display_get_default();
        json list = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
            list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
        }
        return list;
    });
    window("monitor_from_point", [](PageWindow&, const json& args) {
        GdkDisplay* d = gdk_display_get_default();
        // The point comes in physical pixels, so each monitor's logical rectangle is scaled up
        // before the comparison.
        const int x = static_cast<int>(args.at("x").get<double>());
        const int y = static_cast<int>(args.at("y").get<double>());
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(d, i);
            const int s = gdk_monitor_get_scale_factor(m);
            GdkRectangle g;
            gdk_monitor_get_geometry(m, &g);
            // The left and top edges belong to the monitor and the right and bottom ones do not,
            // so adjoining monitors never both claim a point. A monitor 1920 wide at x 0 and scale
            // 2 covers 0 to 3839; 3840 is outside it.
            if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s &&
                y < (g.y + g.height) * s) {
                return monitor_json(m);
            }
        }
        // A point in a gap between monitors, or beyond them, gives null.
        return json(nullptr);
    });
    window("cursor_position", [](PageWindow& w, const json&) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return position_json(x * w.scale(), y * w.scale());
    });
}

// Commands that change the window. Those that ignore the outcome answer null even when the window
// reports an error, as set_focus does for a hidden one.
void register_window_changes(Runtime& app) {
    auto window = [&](const std::string& cmd, WindowFn fn) {
        app.register_command("plugin:window|" + cmd, on_window(std::move(fn)));
    };
    window("show", [](PageWindow& w, const json&) {
        (void)w.show();
        return json(nullptr);
    });
    window("hide", [](PageWindow& w, const json&) {
        // Hidden with no tray icon on the desktop, the window could come back only through a
        // second launch: it is minimised instead, and stays in the taskbar.
        if (tray_shown(w.app())) {
            (void)w.hide();
        } else if (w.is_visible()) {
            // Only a visible window is minimised; one that is already hidden is left as it is.
            gtk_window_iconify(w.gtk_window());
        }
        return json(nullptr);
    });
    window("unminimize", [](PageWindow& w, const json&) {
        (void)w.unminimize();
        return json(nullptr);
    });
    window("set_focus", [](PageWindow& w, const json&) {
        (void)w.set_focus();
        return json(nullptr);
    });
    window("set_size", [](PageWindow& w, const json& args) {
        // The arguments are read first, so a malformed value throws before the window or its
        // placement is touched.
        auto [width, height] = logical_pair(w, args.at("value"), "width", "height");
        w.page_changes_placement();
        // Adding 0.5 turns the cut in clamp_pixels into rounding: 1501 physical pixels at scale 2
        // are 750.5 logical ones and become 751.
        w.resize(clamp_pixels(width + 0.5), clamp_pixels(height + 0.5));
        return json(nullptr);
    });
    window("set_position", [](PageWindow& w, const json& args) {
        auto [x, y] = logical_pair(w, args.at("value"), "x", "y");
        w.page_changes_placement();
        w.move(clamp_pixels(x), clamp_pixels(y));
        return json(nullptr);
    });
    window("set_always_on_top", [](PageWindow& w, const json& args) {
        w.always_on_top = bool_value(args);
        // The field is updated along with GTK because is_always_on_top answers from it.
        gtk_window_set_keep_above(w.gtk_window(), w.always_on_top);
        return json(nullptr);
    });
    window("set_visible_on_all_workspaces", [](PageWindow& w, const json& args) {
        w.visible_on_all_workspaces = bool_value(args);
        if (w.visible_on_all_workspaces) {
            gtk_window_stick(w.gtk_window());
        } else {
            gtk_window_unstick(w.gtk_window());
        }
        return json(nullptr);
    });
    window("start_dragging", [](PageWindow& w, const json&) {
        const auto& p = w.last_press;
        // Button 0 means that the page has not been pressed since the window was created.
        if (p.button == 0) throw std::runtime_error("no press to drag with");
        // Only while that press is still held: a move started without a button down would
        // glue the window to the pointer until the next click.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        // Starts empty, so a window without a GdkWindow fails the check below instead of reading
        // an unset mask.
        GdkModifierType mask{};
        if (gdk)
            gdk_window_get_device_position(gdk, gdk_seat_get_pointer(seat), nullptr, nullptr,
                                           &mask);
        const guint held =
            p.button >= 1 && p.button <= 5 ? (GDK_BUTTON1_MASK << (p.button - 1)) : 0;
        // GDK's masks for buttons 1 to 5 are consecutive bits, so button 3 is the first mask
        // shifted by two. Another button gives a mask of 0, which never matches and is refused
        // here.
        if (!(mask & held)) throw std::runtime_error("no press to drag with");
        // Uses the position and time of the original press, not of this call, because the window
        // manager ties the move to the press that began it.
        gtk_window_begin_move_drag(w.gtk_window(), static_cast<gint>(p.button),
                                   static_cast<gint>(p.x_root), static_cast<gint>(p.y_root),
                                   p.time);
        return json(nullptr);
    });
    window("internal_toggle_maximize", [](PageWindow& w, const json&) {
        w.placement_memory.forget();
        // GTK is asked for the current state, so the toggle is also right after the user has
        // maximised the window by other means.
        if (gtk_window_is_maximized(w.gtk_window())) {
            gtk_window_unmaximize(w.gtk_window());
        } else {
            gtk_window_maximize(w.gtk_window());
        }
        return json(nullptr);
    });
}

// The one window and its one web view.
void register_window_lists(Runtime& app) {
    app.register_command("plugin:window|get_all_windows", [](const Invoke& call) {
        // Answers from the caller's label alone; no window is looked up.
        call.resolve(json::array({call.window_label()}));
    });
    app.register_command("plugin:webview|get_all_webviews", [](const Invoke& call) {
        call.resolve(
            json::array({{{"label", call.window_label()}, {"windowLabel", call.window_label()}}}));
    });
    app.register_command("plugin:webview|webview_position",
                         on_window([](PageWindow&, const json&) { return position_json(0, 0); }));
    app.register_command("plugin:webview|webview_size", on_window([](PageWindow& w, const json&) {
                             // GTK allocates in logical pixels; the scale makes the answer
                             // physical, like the window sizes.
                             const int s = w.scale();
                             return size_json(
                                 gtk_widget_get_allocated_width(GTK_WIDGET(w.view())) * s,
                                 gtk_widget_get_allocated_height(GTK_WIDGET(w.view())) * s);
                         }));
}

// Events between the page and the shell: listeners are channels of the page.
void register_events(Runtime& app) {
    // Pairs an event name with the window and page channel to deliver it to. The id is what the
    // page later uses to unlisten.
    struct Listener {
        std::string event, label;
        std::uint32_t channel, id;
    };
    // Shared pointers, because the handlers registered below outlive this function and must all
    // work on the same list and counter.
    auto listeners = std::make_shared<std::vector<Listener>>();
    auto next_id = std::make_shared<std::uint32_t>(1);
    // The channels belong to the page that made them. Were they kept, events would be sent to
    // channel numbers that the new page never set up for them. The counter runs on, so ids from
    // the old page are not given out again after a reload.
    app.on_page_replaced([listeners] { listeners->clear(); });
    app.register_command("plugin:event|listen", [listeners, next_id](const Invoke& call) {
        const json& a = call.args();
        // contains() must come first: operator[] on a const json has no defined result for a
        // missing key. A handler that does not name a channel leaves the optional empty and is
        // rejected below.
        const auto channel = a.contains("handler") ? channel_ref(a["handler"]) : std::nullopt;
        if (!a.contains("event") || !a["event"].is_string() || !channel) {
            call.reject("invalid arguments for plugin:event|listen: expected {event, handler}");
            return;
        }
        const std::uint32_t id = (*next_id)++;
        listeners->push_back({a["event"].get<std::string>(), call.window_label(), *channel, id});
        call.resolve(id);
    });
    app.register_command("plugin:event|unlisten", [listeners](const Invoke& call) {
        const json& a = call.args();
        // eventId is preferred and id is the fallback. With neither of them the value is 0, which
        // matches no listener because ids start at 1. An unknown id removes nothing and the call
        // still succeeds.
        const std::uint32_t id = a.value("eventId", a.value("id", 0u));
        std::erase_if(*listeners, [id](const Listener& l) { return l.id == id; });
        call.resolve();
    });
    auto emit = [listeners](const Invoke& call) {
        const json& a = call.args();
        if (!a.contains("event") || !a["event"].is_string()) {
            call.reject("invalid arguments for " + call.name() + ": expected {event, payload}");
            return;
        }
        const std::string event = a["event"].get<std::string>();
        // Walks a copy, so that a change to the list during delivery cannot invalidate the loop.
        // The sender's own listeners get the event as well.
        for (const auto& l : std::vector<Listener>(*listeners)) {
            if (l.event != event) continue;
            call.app().send_to_channel(
                l.label, l.channel,
                {{"event", event},
                 {"id", l.id},
                 {"payload", a.contains("payload") ? a["payload"] : json()}});
        }
        call.resolve();
    };
    app.register_command("plugin:event|emit", emit);
    app.register_command("plugin:event|emit_to", emit);
}

// Resources the page holds by number.
void register_resources(Runtime& app) {
    app.register_command("plugin:resources|close", [](const Invoke& call) {
        // A rid that is missing or not a number throws here, before anything is removed.
        const auto rid = call.args().at("rid").get<ResourceId>();
        auto& app = call.app();
        // Done for every rid, whether or not a tray uses it, and before the resource is closed, so
        // that the tray list does not go on naming a closed resource.
        app.trays().remove(rid);
        if (!app.resources().close(rid)) {
            call.reject("resource id " + std::to_string(rid) + " not found");
            return;
        }
        call.resolve();
    });
}

// The application's identity.
void register_app_identity(Runtime& app) {
    // Wraps a function of the context as a command. The context is read at the time of the call,
    // and the handler owns fn.
    auto answer = [&](const std::string& cmd, std::function<json(const ShellContext&)> fn) {
        app.register_command("plugin:app|" + cmd, [fn = std::move(fn)](const Invoke& call) {
            call.resolve(fn(call.app().context()));
        });
    };
    answer("name", [](const ShellContext& c) { return json(c.config.product_name); });
    answer("version", [](const ShellContext& c) { return json(c.config.version); });
    answer("identifier", [](const ShellContext& c) { return json(c.config.identifier); });
    answer("shell_version", [](const ShellContext&) { return json("1.0.0"); });
    answer("supports_multiple_windows", [](const ShellContext&) { return json(false); });
    answer("bundle_type", [](const ShellContext&) { return json(nullptr); });
}

}  // namespace

// Tells whether the user can see a tray icon of the program at this moment; the hide command
// depends on it to choose between hiding and minimising.
bool tray_shown(App& app) {
    bool shown = false;
    app.trays().walk([&](const TrayRegistry::Entry& e) {
        // The tray entry holds only a resource id. If that resource is gone or is no TrayIcon, the
        // cast gives null and the entry does not count; an icon that exists but is not hosted does
        // not count either.
        auto icon = std::dynamic_pointer_cast<TrayIcon>(app.resources().get(e.rid));
        shown = icon && icon->hosted();
        return shown;
    });
    return shown;
}

// Must run before a page can call a command, which init_runtime ensures by calling it ahead of any
// window creation.
void register_core_commands(Runtime& app) {
    register_window_queries(app);
    register_window_changes(app);
    register_window_lists(app);
    register_events(app);
    register_resources(app);
    register_app_identity(app);
}

}  // namespace shell::gtk
