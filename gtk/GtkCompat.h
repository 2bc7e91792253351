#pragma once
// Calls whose standing differs between the GLib and GTK 2 versions the
// program is built against.
#include <gdk/gdk.h>
#include <glib.h>

namespace gtkui {

// Thread support must be switched on before GTK starts, because the
// installation later runs on a second thread. Newer GLib initialises threads
// by itself and marks g_thread_init as deprecated; older GLib, which GTK 2
// also runs on, still needs the call, so the deprecation warning is silenced
// here rather than the call left out.
inline void InitThreadSupport() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!g_thread_get_initialized()) {
        g_thread_init(nullptr);
    }
    gdk_threads_init();
#pragma GCC diagnostic pop
}

}  // namespace gtkui
