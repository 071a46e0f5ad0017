// The baseline for start-up: the least a WebKitGTK program does to show the
// same page from a custom scheme in one 1280x800 window.
// Usage: bare_webkit PAGE.html | bare_webkit --handler URL | bare_webkit --url URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string g_page;

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(g_page.data(), static_cast<gssize>(g_page.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_page.size()), "text/html");
    g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    const std::string message = text != nullptr ? text : "";
    g_free(text);
    if (message.rfind("done:", 0) == 0) {
        g_print("%s\n", message.c_str() + 5);
        gtk_main_quit();
        return TRUE;
    }
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":null}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The bridge baseline: a page (served with timers finer than 1 ms)
    // whose messages are answered at once with a fixed text; its last
    // message ("done:" and its figures) is printed before the program ends.
    const bool handler = std::string(argv[1]) == "--handler";
    // The memory baseline: any address, in a plain view.
    const bool address = std::string(argv[1]) == "--url";
    if ((handler || address) && argc < 3) return 2;
    std::ifstream in(handler || address ? "/dev/null" : argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    g_page = text.str();

    gtk_init(&argc, &argv);
    // BARE_SANDBOX=1: web pages in WebKit's sandbox, as the program runs
    // them where it can, so that a comparison is of like with like.
    if (const char* sandbox = std::getenv("BARE_SANDBOX"); sandbox != nullptr && std::string(sandbox) == "1")
        webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", serve, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (handler) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
        g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), handler || address ? argv[2] : "bare://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
}
