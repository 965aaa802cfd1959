// An empty WebKitGTK window set up as the program's own (same size, undecorated and transparent;
// no GL in GTK, no DMA-BUF renderer, acceleration never, timers of a hidden page not slowed):
// what the engine costs by itself, the yardstick the program bench divides by. It takes its title
// (the first argument) once its page has loaded, so a window of that title has painted.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/page_settings.hpp"

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11,*");
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(&argc, &argv)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const char* title = argc > 1 ? argv[1] : "Empty WebKit window";
    gtk_window_set_title(GTK_WINDOW(window), "Loading");
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 780);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    g_autoptr(WebKitSettings) settings = shell::gtk::new_page_settings(false);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_object_set_data(G_OBJECT(view), "title", const_cast<char*>(title));
    g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer w) {
            if (e == WEBKIT_LOAD_FINISHED) {
                gtk_window_set_title(GTK_WINDOW(w), static_cast<const char*>(
                                                        g_object_get_data(G_OBJECT(v), "title")));
            }
        }),
        window);
    // A page that paints its window, so its first frame can be seen from outside.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><title>Empty</title><body style=background:#fff>",
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
