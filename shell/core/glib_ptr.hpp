// RAII for GLib-owned handles. A handle that lives within one function is held with GLib's own
// g_autoptr / g_autofree; one that an object keeps, or whose type declares no cleanup for
// g_autoptr (the indicator's), lives in a GObjectPtr.
#pragma once

#include <glib-object.h>

#include <memory>

namespace shell {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace shell
