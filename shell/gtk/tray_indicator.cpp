#include "gtk/tray_indicator.hpp"

namespace shell::gtk {

namespace {

struct TrayIndicator {
    AppIndicator parent;
};
struct TrayIndicatorClass {
    AppIndicatorClass parent_class;
};

// The icon the indicator names: a PNG file of that name in the indicator's own icon folder.
GdkPixbuf* load_icon(AppIndicator* self) {
    const char* dir = app_indicator_get_icon_theme_path(self);
    const char* name = app_indicator_get_icon(self);
    if (!dir || !name || !*name) return nullptr;
    g_autofree gchar* path = g_strconcat(dir, "/", name, ".png", nullptr);
    g_autofree gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path, &data, &size, nullptr)) return nullptr;
    // Read as the PNG it is: guessing its type would load the MIME database.
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data), size, nullptr);
    if (!gdk_pixbuf_loader_close(loader, nullptr) || !written) return nullptr;
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    return image ? GDK_PIXBUF(g_object_ref(image)) : nullptr;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void show_icon(AppIndicator* self, GtkStatusIcon* icon) {
    g_autoptr(GdkPixbuf) image = load_icon(self);
    gtk_status_icon_set_from_pixbuf(icon, image);
    gtk_status_icon_set_visible(icon,
                                app_indicator_get_status(self) != APP_INDICATOR_STATUS_PASSIVE);
}

void on_new_icon(AppIndicator* self, gpointer icon) { show_icon(self, GTK_STATUS_ICON(icon)); }

void on_new_status(AppIndicator* self, const gchar*, gpointer icon) {
    show_icon(self, GTK_STATUS_ICON(icon));
}

void on_title(AppIndicator* self, GParamSpec*, gpointer icon) {
    const char* title = app_indicator_get_title(self);
    gtk_status_icon_set_title(GTK_STATUS_ICON(icon), title ? title : "");
}

// Any click opens the menu, as indicator hosts do.
void popup_menu(GtkStatusIcon* icon, guint button, guint32 time, AppIndicator* self) {
    GtkMenu* menu = app_indicator_get_menu(self);
    if (!menu) return;
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_activate(GtkStatusIcon* icon, gpointer self) {
    popup_menu(icon, 1, gtk_get_current_event_time(), APP_INDICATOR(self));
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    popup_menu(icon, button, time, APP_INDICATOR(self));
}

// With no indicator host, the library stands in with a system tray (XEmbed) icon. Its own finds
// the image through the desktop's icon theme, which loads the whole theme and GTK's built-in
// icons for the one file we wrote; ours reads that file.
GtkStatusIcon* fallback(AppIndicator* self) {
    GtkStatusIcon* icon = gtk_status_icon_new();
    gtk_status_icon_set_name(icon, app_indicator_get_id(self));
    on_title(self, nullptr, icon);
    g_signal_connect(self, "new-icon", G_CALLBACK(on_new_icon), icon);
    g_signal_connect(self, "new-status", G_CALLBACK(on_new_status), icon);
    g_signal_connect(self, "notify::title", G_CALLBACK(on_title), icon);
    g_signal_connect(icon, "activate", G_CALLBACK(on_activate), self);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), self);
    show_icon(self, icon);
    return icon;
}

// A host came up (or the indicator goes): the stand-in goes.
void unfallback(AppIndicator* self, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(self, icon);
    g_signal_handlers_disconnect_by_data(icon, self);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)

void tray_indicator_class_init(TrayIndicatorClass* klass) {
    klass->parent_class.fallback = fallback;
    klass->parent_class.unfallback = unfallback;
}

void tray_indicator_init(TrayIndicator*) {}

}  // namespace

AppIndicator* new_tray_indicator(const std::string& id) {
    // The category by its nick, as the library's own constructor gives it.
    auto* categories =
        static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
    const GEnumValue* category =
        g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    auto* indicator =
        APP_INDICATOR(g_object_new(tray_indicator_get_type(), "id", id.c_str(), "category",
                                   category->value_nick, "icon-name", "", nullptr));
    g_type_class_unref(categories);
    return indicator;
}

}  // namespace shell::gtk
