// A window that offers the files named on its command line for dragging,
// as a file manager does; the end-to-end tests drag from it with xdotool.
#include <gtk/gtk.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    static std::vector<std::string> uris;
    for (int i = 1; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (uri != nullptr) uris.emplace_back(uri);
        g_free(uri);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(
        box, "drag-data-get",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
            std::vector<gchar*> list;
            for (auto& uri : uris) list.push_back(uri.data());
            list.push_back(nullptr);
            gtk_selection_data_set_uris(data, list.data());
        }),
        nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
}
