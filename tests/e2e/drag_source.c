/* A drag source for the end-to-end drag tests: a small window, titled by the first argument,
   that starts a drag when the first button is pressed in it and moved.

   vorn_drag_source TITLE ACTIONS TARGET=DATA...

   ACTIONS is a comma-separated list of copy, move and link; each TARGET=DATA offers DATA
   under the target TARGET (text/uri-list, text/plain, ...). The window stays at the top left
   of the screen; it prints "finished taken" on standard output (and flushes) when a drag ends
   with its drop taken, "finished failed <GtkDragResult>" when it ends otherwise. */

#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static char** offered_data;

static void on_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection,
                        guint info, guint time, gpointer unused) {
    (void)widget, (void)context, (void)time, (void)unused;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           (const guchar*)offered_data[info], (gint)strlen(offered_data[info]));
}

static int failure = -1; /* the GtkDragResult of the current drag's failure, if it failed */

/* No snap-back animation: the drag ends at once. */
static gboolean on_drag_failed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result,
                               gpointer unused) {
    (void)widget, (void)context, (void)unused;
    failure = (int)result;
    return TRUE;
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer unused) {
    (void)widget, (void)context, (void)unused;
    if (failure < 0) {
        printf("finished taken\n");
    } else {
        printf("finished failed %d\n", failure);
    }
    fflush(stdout);
    failure = -1;
}

static GdkDragAction parse_actions(const char* text) {
    GdkDragAction actions = 0;
    if (strstr(text, "copy") != NULL) {
        actions |= GDK_ACTION_COPY;
    }
    if (strstr(text, "move") != NULL) {
        actions |= GDK_ACTION_MOVE;
    }
    if (strstr(text, "link") != NULL) {
        actions |= GDK_ACTION_LINK;
    }
    return actions;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: %s TITLE ACTIONS TARGET=DATA...\n", argv[0]);
        return 2;
    }
    const int count = argc - 3;
    GtkTargetEntry* targets = g_new0(GtkTargetEntry, count);
    offered_data = g_new0(char*, count);
    for (int i = 0; i < count; ++i) {
        char* pair = g_strdup(argv[3 + i]);
        char* equals = strchr(pair, '=');
        if (equals == NULL) {
            fprintf(stderr, "%s: `%s` is not TARGET=DATA\n", argv[0], argv[3 + i]);
            return 2;
        }
        *equals = '\0';
        targets[i].target = pair;
        targets[i].info = (guint)i;
        offered_data[i] = equals + 1;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, count, parse_actions(argv[2]));
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), NULL);
    g_signal_connect(area, "drag-failed", G_CALLBACK(on_drag_failed), NULL);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
