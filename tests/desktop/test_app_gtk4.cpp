// A small GTK 4 application for the accessibility tests: GTK 4 answers the accessibility bus with
// positions relative to its window, not to the screen.
//
// Window "Orvela GTK4 Test" (with a header bar drawn by the application, as GNOME's programs have
// it): a button "Press" away from the window's corner, and a label.
//
// After every change, and once when the window is first drawn, the application writes its state
// as one JSON line on standard output:
//   {"ready":true,"presses":N,"window":XID,"button":[X,Y]}
// "window" is the X window of the toplevel, "button" the centre of the button in that X window's
// pixels (what the test moves by the X window's place on the screen). The application ends when its
// window is closed or its standard input ends. The line "twin" on standard input opens a second
// window of the same title.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct App {
  GtkWidget* window = nullptr;
  GtkWidget* button = nullptr;
  int presses = 0;
  bool ready = false;
  std::string last;
  GMainLoop* loop = nullptr;
};

App app;

void report() {
  if (!app.ready) return;
  GtkNative* native = gtk_widget_get_native(app.button);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface) return;
  double nx = 0, ny = 0;
  gtk_native_get_surface_transform(native, &nx, &ny);
  graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(app.button)) / 2,
                                            static_cast<float>(gtk_widget_get_height(app.button)) / 2);
  graphene_point_t out;
  if (!gtk_widget_compute_point(app.button, GTK_WIDGET(native), &in, &out)) return;
  const int x = static_cast<int>(out.x + nx);
  const int y = static_cast<int>(out.y + ny);
  const unsigned long xid = gdk_x11_surface_get_xid(surface);
  const std::string line = "{\"ready\":true,\"presses\":" + std::to_string(app.presses) +
                           ",\"window\":" + std::to_string(xid) + ",\"button\":[" +
                           std::to_string(x) + "," + std::to_string(y) + "]}";
  if (line == app.last) return;
  app.last = line;
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_press(GtkButton*, gpointer) {
  ++app.presses;
  report();
}

gboolean first_report(gpointer) {
  if (!gtk_widget_get_mapped(app.window) || gtk_widget_get_width(app.button) <= 0) {
    return G_SOURCE_CONTINUE;
  }
  app.ready = true;
  report();
  return G_SOURCE_REMOVE;
}

void open_twin() {
  GtkWidget* twin = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(twin), "Orvela GTK4 Test");
  gtk_window_set_default_size(GTK_WINDOW(twin), 300, 200);
  gtk_window_set_child(GTK_WINDOW(twin), gtk_button_new_with_label("Twin"));
  gtk_window_present(GTK_WINDOW(twin));
}

gboolean on_stdin(GIOChannel* ch, GIOCondition, gpointer) {
  static std::string pending;
  char buf[256];
  const ssize_t n = ::read(g_io_channel_unix_get_fd(ch), buf, sizeof buf);
  if (n > 0) {
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      if (pending.compare(0, nl, "twin") == 0) open_twin();
      pending.erase(0, nl + 1);
    }
    if (pending.size() > 4096) pending.clear();
    return TRUE;
  }
  g_main_loop_quit(app.loop);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) { g_main_loop_quit(app.loop); }

}  // namespace

int main() {
  gtk_init();
  app.loop = g_main_loop_new(nullptr, FALSE);
  app.window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(app.window), "Orvela GTK4 Test");
  gtk_window_set_default_size(GTK_WINDOW(app.window), 420, 300);
  gtk_window_set_titlebar(GTK_WINDOW(app.window), gtk_header_bar_new());

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_start(box, 150);
  gtk_widget_set_margin_top(box, 90);
  gtk_widget_set_margin_end(box, 40);
  gtk_widget_set_margin_bottom(box, 40);
  gtk_box_append(GTK_BOX(box), gtk_label_new("A window of GTK 4"));
  app.button = gtk_button_new_with_label("Press");
  gtk_box_append(GTK_BOX(box), app.button);
  gtk_window_set_child(GTK_WINDOW(app.window), box);

  g_signal_connect(app.button, "clicked", G_CALLBACK(on_press), nullptr);
  g_signal_connect(app.window, "destroy", G_CALLBACK(on_destroy), nullptr);
  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);

  gtk_window_present(GTK_WINDOW(app.window));
  g_timeout_add(50, first_report, nullptr);
  g_main_loop_run(app.loop);
  return 0;
}
