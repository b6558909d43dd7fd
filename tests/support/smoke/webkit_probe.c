/* Loads one address in a web view with the engine's default TLS checks and reports on stderr
 * how loading went; runs until killed. Used to show that the engine trusts the sandbox's CA. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_tls_error(WebKitWebView *view, gchar *uri, GTlsCertificate *cert,
                             GTlsCertificateFlags errors, gpointer data) {
  (void)view; (void)cert; (void)data;
  g_printerr("probe: tls-error %s flags=0x%x\n", uri, errors);
  return FALSE; /* let the load fail */
}

static gboolean on_load_failed(WebKitWebView *view, WebKitLoadEvent event, gchar *uri,
                               GError *error, gpointer data) {
  (void)view; (void)event; (void)data;
  g_printerr("probe: load-failed %s: %s\n", uri, error->message);
  return FALSE;
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) g_printerr("probe: loaded %s\n", webkit_web_view_get_uri(view));
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("probe: cannot open display\n");
    return 3;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), NULL);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
