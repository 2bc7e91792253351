/* A GTK module for the end-to-end tests of `setup`, loaded into the program
 * through GTK_MODULES, which leaves the program itself as it is. For every
 * label GTK draws it writes one line to the file named by ZQ_LABEL_LOG, each
 * time the label is drawn with a text, a place or a sensitivity it was not
 * drawn with before:
 *
 *   WINDOW X Y WIDTH HEIGHT SENSITIVE TITLE TEXT   (separated by tabs)
 *
 * WINDOW is the X id of the label's top-level window and X, Y the label's
 * place in it; a label inside a button is that button's label. Backslashes,
 * tabs and line breaks in the texts are written as \\, \t and \n. So a test
 * reads what the user sees and finds a button by its label. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int logFile = -1;

static void AppendEscaped(GString* line, const char* text) {
    for (const char* c = text != NULL ? text : ""; *c != '\0'; ++c) {
        switch (*c) {
        case '\\':
            g_string_append(line, "\\\\");
            break;
        case '\t':
            g_string_append(line, "\\t");
            break;
        case '\n':
            g_string_append(line, "\\n");
            break;
        default:
            g_string_append_c(line, *c);
        }
    }
}

static gboolean OnExpose(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer data) {
    (void)hint;
    (void)count;
    (void)data;
    GtkWidget* widget = g_value_get_object(&values[0]);
    if (!GTK_IS_LABEL(widget)) {
        return TRUE;
    }
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (!GTK_IS_WINDOW(top) || gtk_widget_get_window(top) == NULL) {
        return TRUE;
    }
    gint x = 0;
    gint y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    GString* line = g_string_new(NULL);
    g_string_append_printf(line, "%lu\t%d\t%d\t%d\t%d\t%d\t", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(top)),
                           x, y, allocation.width, allocation.height, gtk_widget_is_sensitive(widget) ? 1 : 0);
    AppendEscaped(line, gtk_window_get_title(GTK_WINDOW(top)));
    g_string_append_c(line, '\t');
    AppendEscaped(line, gtk_label_get_text(GTK_LABEL(widget)));
    g_string_append_c(line, '\n');
    /* Labels are drawn again and again; only what changed is worth a line. */
    const char* last = g_object_get_data(G_OBJECT(widget), "zq-label-log");
    if (last == NULL || strcmp(last, line->str) != 0) {
        /* One write per line: the file is opened for appending, so lines
         * never mix. */
        if (write(logFile, line->str, line->len) < 0) {
            return TRUE;
        }
        g_object_set_data_full(G_OBJECT(widget), "zq-label-log", g_string_free(line, FALSE), g_free);
    } else {
        g_string_free(line, TRUE);
    }
    return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv);

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    (void)argc;
    (void)argv;
    const char* path = getenv("ZQ_LABEL_LOG");
    if (path == NULL) {
        return;
    }
    logFile = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFile >= 0) {
        /* The widget class makes its signals when it is first used, which
         * may be after this; the reference is kept for the program's life. */
        g_type_class_ref(GTK_TYPE_WIDGET);
        g_signal_add_emission_hook(g_signal_lookup("expose-event", GTK_TYPE_WIDGET), 0, OnExpose, NULL, NULL);
    }
}
