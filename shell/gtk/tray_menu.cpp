// Tray icons (StatusNotifierItem through libayatana-appindicator) and their menus, as page
// resources. Item clicks go back to the page on the channel given at creation.
#include <glib/gstdio.h>

#include <atomic>
#include <fstream>

#include "gtk/runtime.hpp"
#include "gtk/tray_indicator.hpp"

namespace shell::gtk {

namespace {

// Generated item ids, tray ids and icon file names share this counter, so two generated names
// differ in their number whatever their prefix: "item-1", then "tray-2", then "icon-3".
std::atomic<unsigned> g_next_id{1};

std::string new_id(const char* prefix) { return prefix + std::to_string(g_next_id++); }

// Image bytes: an array of numbers, or the JSON form of a Uint8Array ({"0": .., "1": ..}).
std::vector<std::uint8_t> bytes_of(const json& v) {
    std::vector<std::uint8_t> out;
    if (v.is_array()) {
        for (const auto& b : v) out.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
    } else if (v.is_object()) {
        // The number of keys sets the size, so the keys must be the indexes 0 to n-1 in whatever
        // order. {"0": 137, "1": 80} gives two bytes; {"0": 137, "2": 80} also sizes the buffer to
        // two, and key 2 then throws instead of writing past the end.
        out.resize(v.size());
        for (const auto& [k, b] : v.items()) {
            const auto i = std::stoul(k);
            if (i >= out.size()) throw std::out_of_range("image byte index out of range");
            out[i] = static_cast<std::uint8_t>(b.get<unsigned>());
        }
    } else {
        throw std::invalid_argument("image must be bytes");
    }
    return out;
}

// One entry of a menu. It holds its own reference on the widget, so taking the widget out of a
// container, which drops the container's reference, does not destroy it; moving items between
// menus relies on this.
class MenuItemRes final : public Resource {
  public:
    // A new GTK widget has a floating reference; sinking it here makes it this object's own before
    // a menu can claim it.
    MenuItemRes(GtkWidget* widget, std::string id, std::string kind)
        : id(std::move(id)),
          widget_(GTK_WIDGET(g_object_ref_sink(widget))),
          kind_(std::move(kind)) {}
    const char* kind() const override { return kind_.c_str(); }
    GtkWidget* widget() const { return widget_.get(); }
    std::string id;

  private:
    GObjectPtr<GtkWidget> widget_;
    std::string kind_;
};

// A menu the page made. `items` keeps the page's order and membership, while the widgets
// themselves may be elsewhere: in the menu of a tray icon that shows them, or in a later menu that
// took them over.
class MenuRes final : public Resource {
  public:
    MenuRes() : menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {}
    const char* kind() const override { return "menu"; }
    GtkWidget* menu() const { return menu_.get(); }
    std::vector<std::shared_ptr<MenuItemRes>> items;  // kept alive with the menu

  private:
    GObjectPtr<GtkWidget> menu_;
};

// Moves the menu's items that are in `from` over to `to`, in the menu's order.
void move_items(const MenuRes& menu, GtkWidget* from, GtkWidget* to) {
    for (const auto& item : menu.items) {
        GtkWidget* widget = item->widget();
        // An item that has since gone to another menu is still listed here, and must not be pulled
        // out of its new place.
        if (gtk_widget_get_parent(widget) != from) continue;
        // A GTK widget has one parent at a time, so it must leave the old menu before the new one
        // takes it.
        gtk_container_remove(GTK_CONTAINER(from), widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(to), widget);
    }
}

// One tray icon: the indicator, a private folder with the current PNG, and a GtkMenu of ours
// filled with the page's items. The items of `menu_` sit in `shown_` from set_menu until another
// set_menu or the destructor moves them back.
class TrayRes final : public TrayIcon {
  public:
    explicit TrayRes(const std::string& id)
        : TrayIcon(id), shown_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {
        // The icon's bytes go to a private directory the indicator host reads them from.
        std::string base = std::string(g_get_user_runtime_dir()) + "/pelliwig-tray-XXXXXX";
        // g_mkdtemp_full writes the chosen name over the X's, so it needs a writable buffer with a
        // terminating zero. If it fails, `dir_` stays empty: the tray icon still exists, but
        // set_icon throws.
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        if (g_mkdtemp_full(buf.data(), 0700)) dir_ = buf.data();
        indicator_.reset(new_tray_indicator(id));
        if (!dir_.empty()) app_indicator_set_icon_theme_path(indicator(), dir_.c_str());
        // The handler is given a bare `this`, so the destructor has to disconnect it before the
        // object is gone.
        g_signal_connect(indicator(), "connection-changed", G_CALLBACK(on_connection), this);
    }
    ~TrayRes() override {
        close();
        g_signal_handlers_disconnect_by_data(indicator(), this);
        // The page's menu gets its items back whole, rather than destroyed with ours.
        if (menu_) move_items(*menu_, shown_.get(), menu_->menu());
    }
    bool hosted() const override { return hosted_; }
    void close() override {
        // The destructor calls this as well, so the flag turns a second call into a no-op.
        if (closed_) return;
        closed_ = true;
        app_indicator_set_status(indicator(), APP_INDICATOR_STATUS_PASSIVE);
        // The file goes before the folder, since rmdir removes only an empty directory.
        if (!icon_file_.empty()) g_unlink(icon_file_.c_str());
        if (!dir_.empty()) g_rmdir(dir_.c_str());
    }
    void set_icon(const std::vector<std::uint8_t>& png) {
        if (dir_.empty()) throw std::runtime_error("no directory for the tray icon");
        // Checked before the old file is removed, so that a rejected image leaves the present icon
        // as it was.
        check_png(png);
        // A new name each time: indicator hosts cache icons by name.
        if (!icon_file_.empty()) g_unlink(icon_file_.c_str());
        // The name does two jobs: "icon-7" is the icon name given to the indicator, and with
        // ".png" added it is the file in the folder the constructor set as icon theme path.
        const std::string name = new_id("icon-");
        icon_file_ = dir_ + "/" + name + ".png";
        g_autoptr(GError) error = nullptr;
        if (!g_file_set_contents(icon_file_.c_str(), reinterpret_cast<const char*>(png.data()),
                                 static_cast<gssize>(png.size()), &error)) {
            throw std::runtime_error(error->message);
        }
        // The tooltip is passed as the icon's description as it stands now; a later set_tooltip
        // changes the title but not this description. That is why tray_new sets the tooltip before
        // the icon.
        app_indicator_set_icon_full(indicator(), name.c_str(), tooltip_.c_str());
    }
    // The indicator registers with the watcher again each time it is given a menu, so it is
    // given one menu of ours, once; a new menu of the page's swaps the items inside it.
    void set_menu(std::shared_ptr<MenuRes> menu) {
        // The old menu's items go home first, so `shown_` is empty when the new ones arrive and
        // the old menu is whole if the page uses it again. Giving the same menu twice works too:
        // its items go back and return.
        if (menu_) move_items(*menu_, shown_.get(), menu_->menu());
        menu_ = std::move(menu);
        move_items(*menu_, menu_->menu(), shown_.get());
        if (!menu_given_) {
            // Needed only for the first menu given. Items that come in later were already shown by
            // menu_new, which shows the contents of each menu it builds.
            gtk_widget_show_all(shown_.get());
            app_indicator_set_menu(indicator(), GTK_MENU(shown_.get()));
            menu_given_ = true;
        }
    }
    void set_tooltip(const std::string& text) {
        tooltip_ = text;
        app_indicator_set_title(indicator(), text.c_str());
    }
    void set_title(const std::string& text) {
        // The empty last argument is the label's guide, a hint to the host about the widest text
        // to expect.
        app_indicator_set_label(indicator(), text.c_str(), "");
    }
    void set_visible(bool visible) {
        app_indicator_set_status(
            indicator(), visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    }

  private:
    // The indicator registered with the desktop's tray host, or lost it.
    static void on_connection(AppIndicator*, gboolean connected, gpointer self) {
        // Only this signal changes the flag, which starts false, so hosted() answers false until
        // the first connection is reported.
        static_cast<TrayRes*>(self)->hosted_ = connected;
    }
    // The host reads the file as a PNG image; anything else would show as a broken icon.
    static void check_png(const std::vector<std::uint8_t>& bytes) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", &error);
        // Each step runs only if the one before it worked, and closing is what shows whether the
        // data made a complete image: a PNG cut short may pass the write and fail here.
        const bool ok = loader &&
                        gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
        // A loader must be closed before its last reference goes, even after a failed write. The
        // null error argument keeps the first failure for the message below.
        if (loader && !ok) gdk_pixbuf_loader_close(loader, nullptr);
        if (!ok) {
            throw std::invalid_argument(std::string("icon is not a PNG image") +
                                        (error ? std::string(": ") + error->message : ""));
        }
    }

    AppIndicator* indicator() const { return indicator_.get(); }

    GObjectPtr<GtkWidget> shown_;  // the menu the indicator shows
    GObjectPtr<AppIndicator> indicator_;
    bool hosted_ = false;
    std::string dir_, icon_file_, tooltip_;
    std::shared_ptr<MenuRes> menu_;  // whose items are in `shown_`
    bool menu_given_ = false;
    bool closed_ = false;
};

// Finds a page resource by number and checks its type, throwing where the cast gives nothing. The
// message can say "menu" because MenuRes is the one type that uses this general form; the other
// two have their own below.
template <typename T>
std::shared_ptr<T> resource(App& app, const json& rid) {
    auto r = std::dynamic_pointer_cast<T>(app.resources().get(rid.get<ResourceId>()));
    if (!r) throw std::invalid_argument("resource id " + rid.dump() + " is not a menu");
    return r;
}
// A specialization has to be declared before the first use with its type, so these stay above the
// commands that call them.
template <>
std::shared_ptr<TrayRes> resource<TrayRes>(App& app, const json& rid) {
    auto r = std::dynamic_pointer_cast<TrayRes>(app.resources().get(rid.get<ResourceId>()));
    if (!r) throw std::invalid_argument("resource id " + rid.dump() + " is not a tray icon");
    return r;
}
template <>
std::shared_ptr<MenuItemRes> resource<MenuItemRes>(App& app, const json& rid) {
    auto r = std::dynamic_pointer_cast<MenuItemRes>(app.resources().get(rid.get<ResourceId>()));
    if (!r) throw std::invalid_argument("resource id " + rid.dump() + " is not a menu item");
    return r;
}

// Commands answer the value they return; what they throw, the dispatcher reports.
CommandFn resolving(std::function<json(const Invoke&)> fn) {
    // If `fn` throws, resolve is not reached, so a failed call is not also answered with a value.
    return [fn = std::move(fn)](const Invoke& call) { call.resolve(fn(call)); };
}

// What a click needs once the call that created the item is over. The strings are copies; the App
// is a bare pointer and must outlive the widget.
struct Click {
    App* app;
    std::string label;
    std::uint32_t channel;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer p) {
    auto* c = static_cast<Click*>(p);
    // The message is just the item's id, sent to the window and channel that created the item.
    c->app->send_to_channel(c->label, c->channel, c->id);
}

void connect_click(const Invoke& call, GtkWidget* widget, const std::string& id) {
    const json& args = call.args();
    // An item without a handler is valid; its clicks are simply not reported.
    if (!args.contains("handler")) return;
    auto channel = channel_ref(args["handler"]);
    if (!channel) throw std::invalid_argument("handler is not a channel");
    // Allocated only after the channel has been checked, so the throw above leaks nothing. From
    // here the signal connection owns it: GLib runs the deleter when the handler is disconnected,
    // at the latest when the widget goes.
    auto* click = new Click{&call.app(), call.window_label(), *channel, id};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_activate), click,
        [](gpointer p, GClosure*) { delete static_cast<Click*>(p); }, GConnectFlags(0));
}

// Makes a menu or a single item and answers the pair [resource id, id]. Later calls name the
// resource by the pair's first element, hence the at(0) when items or a menu are passed in.
json menu_new(const Invoke& call) {
    const json& args = call.args();
    const std::string kind = args.at("kind").get<std::string>();
    // On a const json, [] requires the key to exist, so each optional key is tested with contains
    // first, while at() throws for a missing required one.
    const json options = args.contains("options") ? args["options"] : json::object();
    App& app = call.app();
    const std::string id = options.contains("id") && options["id"].is_string()
                               ? options["id"].get<std::string>()
                               : new_id("item-");
    auto text = [&] {
        return options.contains("text") ? options["text"].get<std::string>() : std::string();
    };
    if (kind == "Menu" || kind == "Submenu") {
        auto menu = std::make_shared<MenuRes>();
        if (options.contains("items")) {
            for (const auto& entry : options["items"]) {
                auto item = resource<MenuItemRes>(app, entry.at(0));
                // An item can be in one menu only, so the latest menu that names it takes it. The
                // earlier menu still lists it, and move_items skips it there because its parent
                // differs.
                if (GtkWidget* parent = gtk_widget_get_parent(item->widget())) {
                    gtk_container_remove(GTK_CONTAINER(parent), item->widget());
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(menu->menu()), item->widget());
                menu->items.push_back(item);
            }
        }
        gtk_widget_show_all(menu->menu());
        return json::array({app.resources().add(menu), id});
    }
    GtkWidget* widget = nullptr;
    if (kind == "Predefined") {
        const json& item = options.at("item");
        if (item != "Separator") throw std::invalid_argument("predefined item " + item.dump());
        widget = gtk_separator_menu_item_new();
    } else if (kind == "Check") {
        widget = gtk_check_menu_item_new_with_label(text().c_str());
    } else if (kind == "MenuItem") {
        widget = gtk_menu_item_new_with_label(text().c_str());
    } else {
        throw std::invalid_argument("menu kind " + kind);
    }
    // Held from here on, so that an option of the wrong shape below does not leak it.
    auto res = std::make_shared<MenuItemRes>(widget, id, kind);
    // Set before connect_click: GTK emits "activate" when the state changes, and an item created
    // as checked would otherwise report a click nobody made.
    if (kind == "Check") {
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget),
                                       options.value("checked", false));
    }
    if (options.contains("enabled"))
        gtk_widget_set_sensitive(widget, options["enabled"].get<bool>());
    // The one predefined item is a separator, which has no click to report.
    if (kind != "Predefined") connect_click(call, widget, id);
    return json::array({app.resources().add(res), id});
}

json tray_new(const Invoke& call) {
    const json options = call.args().at("options");
    App& app = call.app();
    const std::string id = options.contains("id") && options["id"].is_string()
                               ? options["id"].get<std::string>()
                               : new_id("tray-");
    // Nothing is registered until the end. If an option below throws, this pointer is the last
    // owner, and the destructor removes the icon's file and folder and hands the menu's items
    // back.
    auto tray = std::make_shared<TrayRes>(id);
    if (options.contains("tooltip") && options["tooltip"].is_string()) {
        tray->set_tooltip(options["tooltip"].get<std::string>());
    }
    if (options.contains("title") && options["title"].is_string()) {
        tray->set_title(options["title"].get<std::string>());
    }
    if (options.contains("icon") && !options["icon"].is_null())
        tray->set_icon(bytes_of(options["icon"]));
    if (options.contains("menu") && !options["menu"].is_null()) {
        tray->set_menu(resource<MenuRes>(app, options["menu"].at(0)));
    }
    // Made active last, so that the icon, texts and menu are in place when a host first shows it.
    tray->set_visible(true);
    const ResourceId rid = app.resources().add(tray);
    // The id need not be unique: a second icon with the same id gets its own entry, and the
    // lookups by id allow for several.
    app.trays().add(id, rid);
    return json::array({rid, id});
}

// A tray icon's setters, on the icon the page names by number.
void register_tray_icon_commands(Runtime& app) {
    // Registers one setter under the "plugin:tray|" prefix, so "set_icon" becomes
    // "plugin:tray|set_icon". The icon is looked up on each call, and the shared pointer keeps it
    // alive while the setter runs.
    auto tray = [&](const char* cmd, std::function<json(TrayRes&, const json&, App&)> fn) {
        app.register_command(std::string("plugin:tray|") + cmd,
                             resolving([fn = std::move(fn)](const Invoke& call) {
                                 auto t = resource<TrayRes>(call.app(), call.args().at("rid"));
                                 return fn(*t, call.args(), call.app());
                             }));
    };
    tray("set_menu", [](TrayRes& t, const json& a, App& app) {
        t.set_menu(resource<MenuRes>(app, a.at("menu").at(0)));
        return json(nullptr);
    });
    tray("set_tooltip", [](TrayRes& t, const json& a, App&) {
        // A null or other non-string value clears the text, while a missing key throws.
        t.set_tooltip(a.at("tooltip").is_string() ? a["tooltip"].get<std::string>() : "");
        return json(nullptr);
    });
    tray("set_title", [](TrayRes& t, const json& a, App&) {
        t.set_title(a.at("title").is_string() ? a["title"].get<std::string>() : "");
        return json(nullptr);
    });
    tray("set_icon", [](TrayRes& t, const json& a, App&) {
        t.set_icon(bytes_of(a.at("icon")));
        return json(nullptr);
    });
    tray("set_visible", [](TrayRes& t, const json& a, App&) {
        t.set_visible(a.at("visible").get<bool>());
        return json(nullptr);
    });
    // Indicator hosts open the menu on any click. A template icon (macOS: an icon the menu bar
    // tints) means nothing to them.
    for (const char* noop : {"set_show_menu_on_left_click", "set_show_menu_on_right_click",
                             "set_icon_as_template", "set_icon_templated"}) {
        // These still look up the icon, so a wrong resource id is reported here as it is for the
        // other setters.
        tray(noop, [](TrayRes&, const json&, App&) { return json(nullptr); });
    }
}

// Tray icons by the id the page gave them.
void register_tray_lookup(Runtime& app) {
    app.register_command("plugin:tray|get_by_id", resolving([](const Invoke& call) {
                             const std::string id = call.args().at("id").get<std::string>();
                             std::optional<ResourceId> found;
                             call.app().trays().walk([&](const TrayRegistry::Entry& e) {
                                 // An entry counts only if its resource is still there, so an icon
                                 // closed by number is passed over. With no match the answer is
                                 // null.
                                 if (e.id == id && call.app().resources().get(e.rid)) found = e.rid;
                                 return found.has_value();
                             });
                             return found ? json(*found) : json(nullptr);
                         }));
    app.register_command("plugin:tray|remove_by_id", resolving([](const Invoke& call) {
                             const std::string id = call.args().at("id").get<std::string>();
                             // Collected first and removed afterwards, so the registry is not
                             // changed while it is being walked. Each icon with this id goes; an
                             // id that matches none is answered the same way.
                             std::vector<ResourceId> rids;
                             call.app().trays().walk([&](const TrayRegistry::Entry& e) {
                                 if (e.id == id) rids.push_back(e.rid);
                                 return false;
                             });
                             for (auto rid : rids) {
                                 call.app().trays().remove(rid);
                                 call.app().resources().close(rid);
                             }
                             return json(nullptr);
                         }));
}

// A menu item's text, enabled and checked state.
void register_menu_item_commands(Runtime& app) {
    auto item = [&](const char* cmd, std::function<json(MenuItemRes&, const json&)> fn) {
        app.register_command(std::string("plugin:menu|") + cmd,
                             resolving([fn = std::move(fn)](const Invoke& call) {
                                 auto i = resource<MenuItemRes>(call.app(), call.args().at("rid"));
                                 return fn(*i, call.args());
                             }));
    };
    item("text", [](MenuItemRes& i, const json&) {
        // A null label is answered as an empty string, since a json string cannot be built from a
        // null pointer.
        const char* t =
            GTK_IS_MENU_ITEM(i.widget()) ? gtk_menu_item_get_label(GTK_MENU_ITEM(i.widget())) : "";
        return json(t ? t : "");
    });
    item("set_text", [](MenuItemRes& i, const json& a) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(i.widget()), a.at("text").get<std::string>().c_str());
        return json(nullptr);
    });
    item("is_enabled", [](MenuItemRes& i, const json&) {
        return json(static_cast<bool>(gtk_widget_get_sensitive(i.widget())));
    });
    item("set_enabled", [](MenuItemRes& i, const json& a) {
        gtk_widget_set_sensitive(i.widget(), a.at("enabled").get<bool>());
        return json(nullptr);
    });
    item("is_checked", [](MenuItemRes& i, const json&) {
        if (!GTK_IS_CHECK_MENU_ITEM(i.widget())) throw std::invalid_argument("not a check item");
        return json(
            static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(i.widget()))));
    });
    item("set_checked", [](MenuItemRes& i, const json& a) {
        if (!GTK_IS_CHECK_MENU_ITEM(i.widget())) throw std::invalid_argument("not a check item");
        // Read before the handlers are blocked: a value of the wrong type throws here, and after
        // the block it would leave the item's clicks silenced.
        const bool checked = a.at("checked").get<bool>();
        // GTK activates a check item to change its state; that is no click of the person's.
        g_signal_handlers_block_matched(i.widget(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                        reinterpret_cast<gpointer>(on_activate), nullptr);
        // The handlers are matched by function alone, because the Click each was connected with is
        // not kept. The unblock below must use the same match, since GLib counts blocks and each
        // needs its own unblock.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(i.widget()), checked);
        g_signal_handlers_unblock_matched(i.widget(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                          reinterpret_cast<gpointer>(on_activate), nullptr);
        return json(nullptr);
    });
}

}  // namespace

// The page builds from the inside out: items through "plugin:menu|new", then a menu that names
// them, then the tray icon that names the menu, because each step looks up resources that must
// already exist.
void register_tray_commands(Runtime& app) {
    app.register_command("plugin:menu|new", resolving(menu_new));
    app.register_command("plugin:tray|new", resolving(tray_new));
    register_tray_icon_commands(app);
    register_tray_lookup(app);
    register_menu_item_commands(app);
}

}  // namespace shell::gtk
