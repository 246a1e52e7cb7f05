// A small GTK 4 window for the desktop tests: a name entry above a password entry (GtkPasswordEntry),
// the name entry focused at the start. With ORVELA_SIGN_IN_REPORT set to a file, each change of the
// password's length is written there ("password_length N"), so that a test knows where the keys
// went without the password. It runs until it is ended.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

void activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Orvela GTK 4 Sign-in");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 200);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 20);
  gtk_widget_set_margin_bottom(box, 20);
  gtk_widget_set_margin_start(box, 20);
  gtk_widget_set_margin_end(box, 20);
  GtkWidget* name = gtk_entry_new();
  gtk_accessible_update_property(GTK_ACCESSIBLE(name), GTK_ACCESSIBLE_PROPERTY_LABEL, "Name", -1);
  GtkWidget* password = gtk_password_entry_new();
  gtk_accessible_update_property(GTK_ACCESSIBLE(password), GTK_ACCESSIBLE_PROPERTY_LABEL, "Password", -1);
  g_signal_connect(password, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                     const char* report = std::getenv("ORVELA_SIGN_IN_REPORT");
                     if (!report) return;
                     if (FILE* f = std::fopen(report, "w")) {
                       std::fprintf(f, "password_length %ld\n", g_utf8_strlen(gtk_editable_get_text(e), -1));
                       std::fclose(f);
                     }
                   }),
                   nullptr);
  gtk_box_append(GTK_BOX(box), name);
  gtk_box_append(GTK_BOX(box), password);
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(name);
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
