#include "TextFit.h"

#include <sstream>

namespace zqtest {
namespace {

// A rectangle of `widget`'s allocation in `window`'s coordinates.
bool InWindow(GtkWidget* widget, GtkWidget* window, GdkRectangle* rect) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    gint x = 0;
    gint y = 0;
    if (!gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y)) {
        return false;
    }
    *rect = {x, y, allocation.width, allocation.height};
    return true;
}

bool Contains(const GdkRectangle& outer, const GdkRectangle& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Where a layout drawn at x, y puts its text. Across, the text needs its
// logical width, rounded to the nearest pixel as GTK sizes labels (the
// fraction left over is the last letter's side bearing, never ink). Down,
// it needs what its letters cover: accents on capitals reach above the
// font's ascent, and fonts of some scripts add line spacing that shows
// nothing.
GdkRectangle TextBox(PangoLayout* layout, int x, int y) {
    PangoRectangle ink;
    PangoRectangle logical;
    pango_layout_get_extents(layout, &ink, &logical);
    pango_extents_to_pixels(&ink, nullptr);
    const int left = PANGO_PIXELS(logical.x);
    const int right = PANGO_PIXELS(logical.x + logical.width);
    return {x + left, y + ink.y, right - left, ink.height};
}

// The widget a user would name for the label: the button or check box it
// sits in, else the label itself.
std::string Owner(GtkWidget* label) {
    GtkWidget* parent = gtk_widget_get_parent(label);
    for (GtkWidget* widget = parent; widget != nullptr; widget = gtk_widget_get_parent(widget)) {
        if (GTK_IS_BUTTON(widget)) {
            return G_OBJECT_TYPE_NAME(widget);
        }
    }
    return G_OBJECT_TYPE_NAME(label);
}

// A label draws its layout at its layout offsets (in the coordinates of the
// GDK window it draws on, as its allocation is) and clips to its allocation;
// each ancestor up to the top-level clips to its own.
void Check(GtkWidget* label, GtkWidget* window, std::vector<ClippedText>* clipped) {
    GdkRectangle own;
    if (!InWindow(label, window, &own)) {
        return;
    }
    GdkRectangle shown = own;
    for (GtkWidget* ancestor = gtk_widget_get_parent(label); ancestor != nullptr;
         ancestor = gtk_widget_get_parent(ancestor)) {
        GdkRectangle around;
        if (InWindow(ancestor, window, &around)) {
            gdk_rectangle_intersect(&shown, &around, &shown);
        }
    }
    GtkAllocation allocation;
    gtk_widget_get_allocation(label, &allocation);
    gint offsetX = 0;
    gint offsetY = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(label), &offsetX, &offsetY);
    const GdkRectangle needed = TextBox(gtk_label_get_layout(GTK_LABEL(label)), own.x + offsetX - allocation.x,
                                        own.y + offsetY - allocation.y);
    if (!Contains(shown, needed)) {
        clipped->push_back({gtk_label_get_text(GTK_LABEL(label)), Owner(label), needed, shown});
    }
}

// An entry scrolls a text longer than itself; it must keep the end in view,
// where a path names its own folder. Its text is drawn in a window of its
// own, which clips it.
void CheckEntry(GtkWidget* entry, GtkWidget* window, std::vector<ClippedText>* clipped) {
    GdkWindow* text = gtk_entry_get_text_window(GTK_ENTRY(entry));
    const gchar* content = gtk_entry_get_text(GTK_ENTRY(entry));
    if (text == nullptr || *content == '\0') {
        return;
    }
    gint windowX = 0;
    gint windowY = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &windowX, &windowY);
    gint entryX = 0;
    gint entryY = 0;
    gdk_window_get_origin(gtk_widget_get_window(entry), &entryX, &entryY);
    gint textX = 0;
    gint textY = 0;
    gdk_window_get_origin(text, &textX, &textY);
    const GdkRectangle shown{textX - windowX, textY - windowY, gdk_window_get_width(text),
                             gdk_window_get_height(text)};
    gint offsetX = 0;
    gint offsetY = 0;
    gtk_entry_get_layout_offsets(GTK_ENTRY(entry), &offsetX, &offsetY);
    const GdkRectangle needed =
        TextBox(gtk_entry_get_layout(GTK_ENTRY(entry)), entryX - windowX + offsetX, entryY - windowY + offsetY);
    const GdkRectangle end{needed.x + needed.width - 1, needed.y, 1, needed.height};
    if (!Contains(shown, end)) {
        clipped->push_back({content, G_OBJECT_TYPE_NAME(entry), needed, shown});
    }
}

struct Walk {
    GtkWidget* window;
    std::vector<ClippedText>* clipped;

    static void Visit(GtkWidget* widget, gpointer data) {
        const Walk* walk = static_cast<const Walk*>(data);
        if (!gtk_widget_get_visible(widget)) {
            return;
        }
        if (GTK_IS_LABEL(widget) && *gtk_label_get_text(GTK_LABEL(widget)) != '\0') {
            Check(widget, walk->window, walk->clipped);
        }
        if (GTK_IS_ENTRY(widget)) {
            CheckEntry(widget, walk->window, walk->clipped);
        }
        // forall, not foreach: a dialog's buttons and a button's label count too.
        if (GTK_IS_CONTAINER(widget)) {
            gtk_container_forall(GTK_CONTAINER(widget), Visit, data);
        }
    }
};

}  // namespace

std::vector<ClippedText> ClippedTexts(GtkWidget* window) {
    std::vector<ClippedText> clipped;
    Walk walk{window, &clipped};
    Walk::Visit(window, &walk);
    return clipped;
}

std::string Describe(const ClippedText& clipped) {
    std::ostringstream out;
    out << "'" << clipped.text << "' (" << clipped.widget << ") needs " << clipped.needed.width << "x"
        << clipped.needed.height << " at " << clipped.needed.x << "," << clipped.needed.y << ", shows "
        << clipped.shown.width << "x" << clipped.shown.height << " at " << clipped.shown.x << "," << clipped.shown.y;
    return out.str();
}

}  // namespace zqtest
