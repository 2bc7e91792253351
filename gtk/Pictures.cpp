/*
 * Hands out the banner and icon XPM rows, which stay private here.
 */
#include "gtk/Pictures.h"

namespace gtkui {
namespace {
#include "assets/banner.xpm"
#include "assets/icon.xpm"
}  // namespace

const char** BannerXpm() { return banner_xpm; }
const char** IconXpm() { return icon_xpm; }

}  // namespace gtkui
