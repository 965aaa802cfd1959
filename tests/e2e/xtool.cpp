// A small X11 helper for the whole-program tests: lists top-level windows with their state,
// sends close requests the way a window manager or the keyboard shortcut would, iconifies,
// and takes screenshots of the whole screen.
//   xtool list | close TITLE | iconify TITLE | active | state TITLE | wm | shot FILE.png
// `state` prints the window manager's _NET_WM_STATE atoms of the window; `wm` answers 0 once a
// window manager has claimed the screen.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

Display* dpy = nullptr;

std::string title_of(Window w) {
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
        return out;
    }
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

void walk(Window w, const std::function<void(Window)>& visit) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) {
        visit(children[i]);
        walk(children[i], visit);
    }
    if (children) XFree(children);
}

std::vector<Window> find(const std::string& title) {
    std::vector<Window> out;
    walk(DefaultRootWindow(dpy), [&](Window w) {
        if (title_of(w) == title) out.push_back(w);
    });
    return out;
}

bool wm_running() {
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW,
                                       &type, &format, &n, &after, &data) == Success &&
                    n == 1;
    if (data) XFree(data);
    return ok;
}

int list() {
    walk(DefaultRootWindow(dpy), [](Window w) {
        const std::string t = title_of(w);
        if (t.empty()) return;
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, w, &a)) return;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        std::printf("0x%lx %d %d %d %d %d %s\n", w, a.map_state == IsViewable, x, y, a.width,
                    a.height, t.c_str());
    });
    return 0;
}

int close_window(const std::string& title) {
    auto ws = find(title);
    if (ws.empty()) return 2;
    for (Window w : ws) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.format = 32;
        if (wm_running()) {
            // As a taskbar or the window menu would: ask the window manager.
            e.xclient.window = w;
            e.xclient.message_type = XInternAtom(dpy, "_NET_CLOSE_WINDOW", False);
            e.xclient.data.l[0] = CurrentTime;
            e.xclient.data.l[1] = 2;
            XSendEvent(dpy, DefaultRootWindow(dpy), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &e);
        } else {
            e.xclient.window = w;
            e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
            e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, w, False, NoEventMask, &e);
        }
    }
    XFlush(dpy);
    return 0;
}

int iconify(const std::string& title) {
    auto ws = find(title);
    if (ws.empty()) return 2;
    for (Window w : ws) XIconifyWindow(dpy, w, DefaultScreen(dpy));
    XFlush(dpy);
    return 0;
}

int active() {
    Atom prop = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1, False, XA_WINDOW, &type,
                           &format, &n, &after, &data) != Success ||
        n != 1) {
        if (data) XFree(data);
        return 2;
    }
    Window w = *reinterpret_cast<Window*>(data);
    XFree(data);
    std::printf("%s\n", title_of(w).c_str());
    return 0;
}

int state(const std::string& title) {
    auto ws = find(title);
    if (ws.empty()) return 2;
    Atom prop = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    for (Window w : ws) {
        if (XGetWindowProperty(dpy, w, prop, 0, 64, False, XA_ATOM, &type, &format, &n, &after,
                               &data) != Success) {
            continue;
        }
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            char* name = XGetAtomName(dpy, atoms[i]);
            if (name) {
                std::printf("%s ", name);
                XFree(name);
            }
        }
        if (data) XFree(data);
        data = nullptr;
    }
    std::printf("\n");
    return 0;
}

int shot(const char* file) {
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, root, &a);
    XImage* img = XGetImage(dpy, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return 2;
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, a.width, a.height);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            guchar* d = px + y * stride + x * 3;
            d[0] = (p >> 16) & 0xff, d[1] = (p >> 8) & 0xff, d[2] = p & 0xff;
        }
    }
    XDestroyImage(img);
    const gboolean ok = gdk_pixbuf_save(pb, file, "png", nullptr, nullptr);
    g_object_unref(pb);
    return ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return 3;
    const std::string cmd = argv[1];
    int rc = 64;
    if (cmd == "list") rc = list();
    if (cmd == "close" && argc == 3) rc = close_window(argv[2]);
    if (cmd == "iconify" && argc == 3) rc = iconify(argv[2]);
    if (cmd == "active") rc = active();
    if (cmd == "state" && argc == 3) rc = state(argv[2]);
    if (cmd == "wm") rc = wm_running() ? 0 : 2;
    if (cmd == "shot" && argc == 3) rc = shot(argv[2]);
    XCloseDisplay(dpy);
    return rc;
}
