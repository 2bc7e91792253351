#pragma once
// What a user cannot read of a window's texts. A label draws inside its own
// allocation, and every container and window around it cuts off what lies
// beyond theirs; a text larger than what is left is clipped on screen.
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace zqtest {

struct ClippedText {
    std::string text;
    std::string widget;  // the label's own type, or the button or check box it names
    GdkRectangle needed;  // where the text is drawn, in the window's coordinates
    GdkRectangle shown;   // the part of the window the label can draw on
};

// Every visible label of `window` (the wizard's labels and those inside
// buttons, check boxes and message boxes) whose text is not drawn whole,
// and every entry that does not show the end of its text. Needs the window
// laid out and, for entries, realized.
std::vector<ClippedText> ClippedTexts(GtkWidget* window);

// "'Fertig stellen' (GtkButton) needs 93x17 at 230,326, shows 62x17 at 239,326".
std::string Describe(const ClippedText& clipped);

}  // namespace zqtest
