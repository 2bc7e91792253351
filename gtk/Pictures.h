#pragma once
// The pictures compiled into the Linux program, as XPM rows for GdkPixbuf.

namespace gtkui {

// The 158 by 286 picture at the left of the wizard's pages.
const char** BannerXpm();
// The 256 by 256 window icon.
const char** IconXpm();

}  // namespace gtkui
