// A small X11 helper for the whole-program tests: lists top-level windows with their state,
// sends close requests the way a window manager or the keyboard shortcut would, iconifies,
// and takes screenshots of the whole screen.
//   xtool list | close TITLE | iconify TITLE | active | state TITLE | wm | shot FILE.png
//         | drop TITLE URI | move TITLE X Y | maximize TITLE | panel HEIGHT | class TITLE
//         | icons TITLE | darkest X Y W H | near X Y W H RRGGBB TOL | frames TITLE X Y MS | tray MS
// `frames` waits for a window of that title to be mapped and prints "mapped T" (T: the wall clock
// in ms since the epoch), then watches the screen at (X, Y) of the window for MS ms from that
// moment and prints each colour it shows there as "MS R G B", the first one as soon as mapped.
// `darkest` prints the darkest pixel of that part of the screen as "R G B" (text read by its ink);
// `near` the number of its pixels whose every channel lies within TOL of the colour RRGGBB.
// `class` prints each window's WM_CLASS ("instance class"); `icons` the sizes of its icon list.
// `state` prints the window manager's _NET_WM_STATE atoms of the window; `wm` answers 0 once a
// window manager has claimed the screen. `drop` drags URI (as text/uri-list) onto the centre of
// the window the way a file manager does (XDND) and prints how the drop ended:
// "finished accepted|refused ACTION"; it answers 4 when the window never finished the drop.
// `move` and `maximize` ask the window manager as a user's move or maximise would; `panel` puts
// a dock HEIGHT pixels tall at the top of the screen that reserves its space, until it is ended.
// `tray` is a system tray (XEmbed) for MS ms: it prints "ready" once it holds the screen's tray,
// "docked" each time an icon asks to dock (it embeds the latest in a black 32x32 square in the
// top-left corner), "drawn N" a second later with N the icon's pixels that are not black, and
// "undocked" when the icon drawn goes, which ends it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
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

// A request to the window manager about a client window (EWMH client message).
void tell_wm(Window w, const char* type, std::vector<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, type, False);
    e.xclient.format = 32;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

int move(const std::string& title, int x, int y) {
    auto ws = find(title);
    if (ws.empty()) return 2;
    // Gravity static (10), x and y given (bits 8, 9), from a user's pager (source 2).
    for (Window w : ws)
        tell_wm(w, "_NET_MOVERESIZE_WINDOW", {10 | (1 << 8) | (1 << 9) | (2 << 12), x, y, 0, 0});
    XFlush(dpy);
    return 0;
}

int maximize(const std::string& title) {
    auto ws = find(title);
    if (ws.empty()) return 2;
    for (Window w : ws) {
        tell_wm(w, "_NET_WM_STATE",
                {1, static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                 static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2});
    }
    XFlush(dpy);
    return 0;
}

int panel(int height) {
    const int screen = DefaultScreen(dpy);
    const int width = DisplayWidth(dpy, screen);
    Window w =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, width, height, 0, 0, 0x404040);
    Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
    long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    XSetWMNormalHints(dpy, w, &hints);
    XMapWindow(dpy, w);
    XFlush(dpy);
    std::printf("panel\n");
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
    }
}

// The next event, or false when none came within `wait` (the caller checks its own deadline).
bool next_event(XEvent& e, std::chrono::milliseconds wait) {
    if (!XPending(dpy)) {
        const int fd = ConnectionNumber(dpy);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
        timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
        select(fd + 1, &fds, nullptr, nullptr, &tv);
        if (!XPending(dpy)) return false;
    }
    XNextEvent(dpy, &e);
    return true;
}

// A system tray of the XEmbed kind, as panels without StatusNotifierItem hosts have.
int tray(int ms) {
    // An icon window may be gone by the time it is embedded.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    const int screen = DefaultScreen(dpy);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(dpy, name.c_str(), False);
    const Atom opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom xembed = XInternAtom(dpy, "_XEMBED", False);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0;
    Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 32, 32, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XSelectInput(dpy, w, SubstructureNotifyMask);
    XMapWindow(dpy, w);
    XSetSelectionOwner(dpy, selection, w, CurrentTime);
    if (XGetSelectionOwner(dpy, selection) != w) return 2;
    XClientMessageEvent manager{};
    manager.type = ClientMessage;
    manager.window = DefaultRootWindow(dpy);
    manager.message_type = XInternAtom(dpy, "MANAGER", False);
    manager.format = 32;
    manager.data.l[0] = CurrentTime;
    manager.data.l[1] = static_cast<long>(selection);
    manager.data.l[2] = static_cast<long>(w);
    XSendEvent(dpy, DefaultRootWindow(dpy), False, StructureNotifyMask,
               reinterpret_cast<XEvent*>(&manager));
    XFlush(dpy);
    std::printf("ready\n");
    std::fflush(stdout);
    Window icon = 0;
    const auto start = std::chrono::steady_clock::now();
    auto docked_at = start;
    bool drawn = false;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start > std::chrono::milliseconds(ms)) return icon ? 0 : 2;
        if (icon && !drawn && now - docked_at > std::chrono::seconds(1)) {
            drawn = true;
            XImage* img = XGetImage(dpy, w, 0, 0, 32, 32, AllPlanes, ZPixmap);
            int lit = 0;
            for (int y = 0; img && y < 32; ++y)
                for (int x = 0; x < 32; ++x) lit += (XGetPixel(img, x, y) & 0xffffff) != 0;
            if (img) XDestroyImage(img);
            std::printf("drawn %d\n", lit);
            std::fflush(stdout);
        }
        XEvent e;
        if (!next_event(e, std::chrono::milliseconds(50))) continue;
        // GTK docks a new window each time its icon is shown again.
        if (e.type == ClientMessage && e.xclient.message_type == opcode &&
            e.xclient.data.l[1] == 0) {
            drawn = false;
            icon = static_cast<Window>(e.xclient.data.l[2]);
            XSelectInput(dpy, icon, StructureNotifyMask);
            XReparentWindow(dpy, icon, w, 0, 0);
            XResizeWindow(dpy, icon, 32, 32);
            XMapWindow(dpy, icon);
            XClientMessageEvent notify{};
            notify.type = ClientMessage;
            notify.window = icon;
            notify.message_type = xembed;
            notify.format = 32;
            notify.data.l[0] = CurrentTime;
            notify.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
            notify.data.l[3] = static_cast<long>(w);
            XSendEvent(dpy, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
            XFlush(dpy);
            docked_at = std::chrono::steady_clock::now();
            std::printf("docked\n");
            std::fflush(stdout);
        } else if (drawn && ((e.type == UnmapNotify && e.xunmap.window == icon) ||
                             (e.type == DestroyNotify && e.xdestroywindow.window == icon))) {
            std::printf("undocked\n");
            std::fflush(stdout);
            return 0;
        }
    }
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

// WM_CLASS of each window with the title: "instance class".
int wm_class(const std::string& title) {
    auto ws = find(title);
    if (ws.empty()) return 2;
    for (Window w : ws) {
        XClassHint hint{};
        if (!XGetClassHint(dpy, w, &hint)) continue;
        std::printf("%s %s\n", hint.res_name ? hint.res_name : "",
                    hint.res_class ? hint.res_class : "");
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return 0;
}

// The sizes ("WxH") of the images in each window's _NET_WM_ICON, one window per line.
int icons(const std::string& title) {
    auto ws = find(title);
    if (ws.empty()) return 2;
    Atom prop = XInternAtom(dpy, "_NET_WM_ICON", False);
    for (Window w : ws) {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, prop, 0, 1 << 24, False, XA_CARDINAL, &type, &format, &n,
                               &after, &data) != Success) {
            continue;
        }
        // CARDINAL/32 arrives as longs: width, height, then width*height pixels, repeated.
        const long* v = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i + 2 <= n;) {
            const unsigned long width = v[i], height = v[i + 1];
            std::printf("%lux%lu ", width, height);
            i += 2 + width * height;
        }
        std::printf("\n");
        if (data) XFree(data);
    }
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
    g_autoptr(GdkPixbuf) pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, a.width, a.height);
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
    return gdk_pixbuf_save(pb, file, "png", nullptr, nullptr) ? 0 : 2;
}

int darkest(int x, int y, int width, int height) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, width, height, AllPlanes, ZPixmap);
    if (!img) return 2;
    unsigned long best = 0;
    int best_sum = 3 * 255 + 1;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const unsigned long p = XGetPixel(img, i, j);
            const int sum = int((p >> 16) & 0xff) + int((p >> 8) & 0xff) + int(p & 0xff);
            if (sum < best_sum) best_sum = sum, best = p;
        }
    }
    XDestroyImage(img);
    std::printf("%lu %lu %lu\n", (best >> 16) & 0xff, (best >> 8) & 0xff, best & 0xff);
    return 0;
}

int count_near(int x, int y, int width, int height, const char* hex, int tolerance) {
    const unsigned long want = std::strtoul(hex, nullptr, 16);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, width, height, AllPlanes, ZPixmap);
    if (!img) return 2;
    long count = 0;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const unsigned long p = XGetPixel(img, i, j);
            bool close = true;
            for (int shift : {16, 8, 0}) {
                const int a = int((p >> shift) & 0xff), b = int((want >> shift) & 0xff);
                close = close && std::abs(a - b) <= tolerance;
            }
            count += close;
        }
    }
    XDestroyImage(img);
    std::printf("%ld\n", count);
    return 0;
}

int frames(const std::string& title, int x, int y, int ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(30);
    Window shown = 0;
    while (!shown && clock::now() < deadline) {
        for (Window w : find(title)) {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) shown = w;
        }
        // Not a busy loop: the X server also serves the program being watched.
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!shown) return 2;
    const auto start = clock::now();
    const auto epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::printf("mapped %lld\n", static_cast<long long>(epoch.count()));
    long last = -1;
    while (clock::now() - start < std::chrono::milliseconds(ms)) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy, shown, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
        // What the screen shows, not the window's own pixels (alpha is not shown).
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), rx, ry, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 2;
        const long p = static_cast<long>(XGetPixel(img, 0, 0) & 0xffffff);
        XDestroyImage(img);
        if (p != last) {
            const auto t =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
            std::printf("%ld %ld %ld %ld\n", static_cast<long>(t.count()), (p >> 16) & 0xff,
                        (p >> 8) & 0xff, p & 0xff);
            last = p;
        }
        // Often enough to see each frame, without keeping the X server busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// A server timestamp: selection ownership and XDND messages want a real one, not CurrentTime.
Time server_time(Window w) {
    Atom prop = XInternAtom(dpy, "XTOOL_TIME", False);
    XChangeProperty(dpy, w, prop, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    XWindowEvent(dpy, w, PropertyChangeMask, &e);
    return e.xproperty.time;
}

// The XDND-aware window under the window called TITLE (the toplevel itself, or its frame's
// client when a window manager reparents it), as a drag source finds it.
Window xdnd_target(const std::string& title) {
    Atom aware = XInternAtom(dpy, "XdndAware", False);
    for (Window w : find(title)) {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        const bool ok = XGetWindowProperty(dpy, w, aware, 0, 1, False, XA_ATOM, &type, &format, &n,
                                           &after, &data) == Success &&
                        n == 1;
        if (data) XFree(data);
        if (ok) return w;
    }
    return None;
}

int drop(const std::string& title, const std::string& uri) {
    const Window target = xdnd_target(title);
    if (target == None) return 2;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, target, &a)) return 2;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), a.width / 2, a.height / 2, &x, &y,
                          &child);

    const Atom selection = XInternAtom(dpy, "XdndSelection", False);
    const Atom uri_list = XInternAtom(dpy, "text/uri-list", False);
    const Atom copy = XInternAtom(dpy, "XdndActionCopy", False);
    XSetWindowAttributes sa{};
    sa.event_mask = PropertyChangeMask;
    const Window source =
        XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                      CopyFromParent, CWEventMask, &sa);
    const Time t = server_time(source);
    XSetSelectionOwner(dpy, selection, source, t);

    auto send = [&](const char* name, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = XInternAtom(dpy, name, False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(dpy, target, False, NoEventMask, &e);
        XFlush(dpy);
    };
    const long version = 5;
    send("XdndEnter", version << 24, static_cast<long>(uri_list), 0, 0);
    send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, static_cast<long>(t),
         static_cast<long>(copy));

    // Answer the target until it says the drop is finished (or 10 s pass): its status, then
    // its requests for the data once dropped.
    const Atom status = XInternAtom(dpy, "XdndStatus", False);
    const Atom finished = XInternAtom(dpy, "XdndFinished", False);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool dropped = false;
    while (std::chrono::steady_clock::now() < end) {
        XEvent e;
        if (!next_event(e, std::chrono::milliseconds(50))) continue;
        if (e.type == ClientMessage && e.xclient.message_type == status && !dropped) {
            // Accepted or not, the drop is let go where the status says the pointer is.
            dropped = true;
            send("XdndDrop", 0, static_cast<long>(t), 0, 0);
        } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
            const bool accepted = e.xclient.data.l[1] & 1;
            char* action = e.xclient.data.l[2]
                               ? XGetAtomName(dpy, static_cast<Atom>(e.xclient.data.l[2]))
                               : nullptr;
            std::printf("finished %s %s\n", accepted ? "accepted" : "refused",
                        action ? action : "none");
            if (action) XFree(action);
            XDestroyWindow(dpy, source);
            return 0;
        } else if (e.type == SelectionRequest) {
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.selection == selection && r.target == uri_list) {
                const Atom property = r.property != None ? r.property : r.target;
                const std::string body = uri + "\r\n";
                XChangeProperty(dpy, r.requestor, property, uri_list, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(body.data()),
                                static_cast<int>(body.size()));
                reply.xselection.property = property;
            }
            XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
            XFlush(dpy);
        }
    }
    std::printf("%s\n", dropped ? "not finished" : "no status");
    XDestroyWindow(dpy, source);
    return 4;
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
    if (cmd == "class" && argc == 3) rc = wm_class(argv[2]);
    if (cmd == "icons" && argc == 3) rc = icons(argv[2]);
    if (cmd == "wm") rc = wm_running() ? 0 : 2;
    if (cmd == "shot" && argc == 3) rc = shot(argv[2]);
    if (cmd == "drop" && argc == 4) rc = drop(argv[2], argv[3]);
    if (cmd == "move" && argc == 5) rc = move(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (cmd == "maximize" && argc == 3) rc = maximize(argv[2]);
    if (cmd == "darkest" && argc == 6) {
        rc =
            darkest(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (cmd == "near" && argc == 8) {
        rc = count_near(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                        std::atoi(argv[5]), argv[6], std::atoi(argv[7]));
    }
    if (cmd == "frames" && argc == 6) {
        rc = frames(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (cmd == "panel" && argc == 3) rc = panel(std::atoi(argv[2]));
    if (cmd == "tray" && argc == 3) rc = tray(std::atoi(argv[2]));
    XCloseDisplay(dpy);
    return rc;
}
