// A small GTK application for the desktop backend's tests: the kind of window a person works in.
//
// Main window "Orvela Test App": buttons "Save" and "Open Second Window", a text entry "Name", a
// password entry "Password", a list "Fruit" (Apples, Bananas, Cherries) and a status label.
// Second window "Orvela Second Window" (opened by its button): a text entry "Notes" and a button
// "Close".
//
// After every change, and once when the main window is first drawn, the application writes its
// whole state as one JSON line on standard output:
//   {"ready":true,"name":"...","password_length":N,"notes":"...","saves":N,"selected":"...",
//    "second_window":BOOL,"focus":"...","name_enters":N,
//    "places":{"Name":[X,Y],"Password":[X,Y],"Save":[X,Y]}}
// "name_enters" counts the Return key pressed in "Name"; "places" are the centres of those
// widgets in screen pixels.
// The password itself is never written. The application ends when its main window is closed or
// its standard input ends.
//
// Lines on standard input are commands: "copy TEXT" puts TEXT on the clipboard (CLIPBOARD),
// "paste" pastes the clipboard into the "Name" entry, as the entry's own Paste does, "form" opens
// the window "Orvela Form Window" (entries without names of their own: one labelled "City" by its
// label, two more side by side below it with no label at all), "form-place X Y W H" moves and
// sizes that window, and "form-twin" opens one more window of the same title.
//
// "sign-in [account] [late] [restore]" opens the window "Orvela Sign In" at (700, 150): a text entry
// "Account" and a password entry "Secret", the password entry focused at opening ("account": the
// Account entry). "late": a Tab in the Account entry moves the keys into the password entry at
// once, and the focus there (as the toolkit tells it and answers for it) 400 ms later.
// "late-open": the window opens with the keys going into the password entry, and the focus there
// 400 ms later (until then no element of the window has it). "restore": when the window gets the keyboard focus back, its focused entry is told to the
// accessibility bus at once (a window's own focus restore), and the password entry, once it gets
// the focus, is told 30 ms later. Its state is in the state line: "sign_in" (open or not),
// "account" (the Account entry's text), "secret_length", and "sign_in_places" (the entries'
// centres in screen pixels). "unfocused": the window opens without asking the window manager for
// the focus (it does not come to the front by itself).
//
// "journal" opens the window "Orvela Journal" at (700, 150): a text view of several lines
// "Journal", focused at opening, whose text is "journal" in the state line.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct App {
  GtkWidget* main_window = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* password = nullptr;
  GtkWidget* list = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* second = nullptr;
  GtkWidget* notes = nullptr;
  GtkWidget* save = nullptr;
  GtkWidget* form = nullptr;
  GtkWidget* sign_in = nullptr;
  GtkWidget* account = nullptr;
  GtkWidget* secret = nullptr;
  GtkWidget* journal = nullptr;
  GtkWidget* journal_text = nullptr;
  // The keys of the sign-in window go into the password entry before its focus is there.
  bool redirect = false;
  int saves = 0;
  int name_enters = 0;
  bool ready = false;
  std::string last;
};

App app;

std::string json_text(const char* s) {
  std::string out = "\"";
  for (const char* p = s ? s : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string focus_name() {
  for (GtkWidget* w : {app.main_window, app.second}) {
    if (!w || !gtk_window_is_active(GTK_WINDOW(w))) continue;
    GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(w));
    if (f) return gtk_widget_get_name(f);
  }
  return "";
}

// The centre of a widget of the main window in screen pixels, as "[x,y]".
std::string place(GtkWidget* w) {
  GdkWindow* win = gtk_widget_get_window(app.main_window);
  int ox = 0, oy = 0, x = 0, y = 0;
  if (win) gdk_window_get_origin(win, &ox, &oy);
  gtk_widget_translate_coordinates(w, app.main_window, gtk_widget_get_allocated_width(w) / 2,
                                   gtk_widget_get_allocated_height(w) / 2, &x, &y);
  return "[" + std::to_string(ox + x) + "," + std::to_string(oy + y) + "]";
}

// The centre of a widget of its own toplevel window in screen pixels, as "[x,y]".
std::string place_in_window(GtkWidget* w) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  GdkWindow* win = gtk_widget_get_window(top);
  int ox = 0, oy = 0, x = 0, y = 0;
  if (win) gdk_window_get_origin(win, &ox, &oy);
  gtk_widget_translate_coordinates(w, top, gtk_widget_get_allocated_width(w) / 2,
                                   gtk_widget_get_allocated_height(w) / 2, &x, &y);
  return "[" + std::to_string(ox + x) + "," + std::to_string(oy + y) + "]";
}

std::string sign_in_state() {
  if (!app.sign_in) return ",\"sign_in\":false";
  return ",\"sign_in\":true,\"account\":" + json_text(gtk_entry_get_text(GTK_ENTRY(app.account))) +
         ",\"secret_length\":" + std::to_string(gtk_entry_get_text_length(GTK_ENTRY(app.secret))) +
         ",\"sign_in_places\":{\"Account\":" + place_in_window(app.account) +
         ",\"Secret\":" + place_in_window(app.secret) + "}";
}

std::string journal_state() {
  if (!app.journal_text) return "";
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.journal_text));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(b, &start, &end);
  gchar* text = gtk_text_buffer_get_text(b, &start, &end, FALSE);
  std::string out = ",\"journal\":" + json_text(text);
  g_free(text);
  return out;
}

void report() {
  if (!app.ready) return;
  std::string selected;
  if (GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(app.list))) {
    selected = gtk_widget_get_name(GTK_WIDGET(row));
  }
  std::string line = "{\"ready\":true,\"name\":" + json_text(gtk_entry_get_text(GTK_ENTRY(app.name))) +
                     ",\"password_length\":" +
                     std::to_string(gtk_entry_get_text_length(GTK_ENTRY(app.password))) +
                     ",\"notes\":" +
                     json_text(app.notes ? gtk_entry_get_text(GTK_ENTRY(app.notes)) : "") +
                     ",\"saves\":" + std::to_string(app.saves) + ",\"selected\":" +
                     json_text(selected.c_str()) + ",\"second_window\":" +
                     (app.second ? "true" : "false") + ",\"focus\":" + json_text(focus_name().c_str()) +
                     ",\"name_enters\":" + std::to_string(app.name_enters) +
                     ",\"places\":{\"Name\":" + place(app.name) + ",\"Password\":" +
                     place(app.password) + ",\"Save\":" + place(app.save) + "}" + sign_in_state() + journal_state() + "}";
  if (line == app.last) return;
  app.last = line;
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void changed(GtkWidget*, gpointer) { report(); }

gboolean report_later(gpointer) {
  report();
  return G_SOURCE_REMOVE;
}

// The window moved or changed size: the places change once the layout is done.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer) {
  g_idle_add(report_later, nullptr);
  return FALSE;
}

void named(GtkWidget* w, const char* name) {
  gtk_widget_set_name(w, name);
  atk_object_set_name(gtk_widget_get_accessible(w), name);
}

void on_save(GtkButton*, gpointer) {
  ++app.saves;
  gtk_label_set_text(GTK_LABEL(app.status), ("Saved " + std::to_string(app.saves)).c_str());
  report();
}

void on_name_activate(GtkEntry*, gpointer) {
  ++app.name_enters;
  report();
}

void on_close_second(GtkButton*, gpointer) {
  if (app.second) gtk_widget_destroy(app.second);
}

void on_second_destroyed(GtkWidget*, gpointer) {
  app.second = nullptr;
  app.notes = nullptr;
  report();
}

void on_open_second(GtkButton*, gpointer) {
  if (app.second) {
    gtk_window_present(GTK_WINDOW(app.second));
    return;
  }
  app.second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.second), "Orvela Second Window");
  gtk_window_set_default_size(GTK_WINDOW(app.second), 360, 160);
  gtk_window_move(GTK_WINDOW(app.second), 700, 120);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  app.notes = gtk_entry_new();
  named(app.notes, "Notes");
  g_signal_connect(app.notes, "changed", G_CALLBACK(changed), nullptr);
  GtkWidget* close = gtk_button_new_with_label("Close");
  named(close, "Close");
  g_signal_connect(close, "clicked", G_CALLBACK(on_close_second), nullptr);
  gtk_box_pack_start(GTK_BOX(box), app.notes, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(app.second), box);
  g_signal_connect(app.second, "destroy", G_CALLBACK(on_second_destroyed), nullptr);
  g_signal_connect(app.second, "notify::is-active", G_CALLBACK(changed), nullptr);
  g_signal_connect_after(app.second, "set-focus", G_CALLBACK(changed), nullptr);
  gtk_widget_show_all(app.second);
  report();
}

gboolean on_first_draw(GtkWidget*, cairo_t*, gpointer) {
  if (!app.ready) {
    app.ready = true;
    report();
  }
  return FALSE;
}

void on_form_destroyed(GtkWidget*, gpointer) { app.form = nullptr; }

// The focus arrives in the password entry, where the keys have been going.
gboolean end_redirect(gpointer) {
  app.redirect = false;
  if (!app.secret) return G_SOURCE_REMOVE;
  gtk_widget_set_can_focus(app.account, TRUE);
  gtk_widget_set_can_focus(app.secret, TRUE);
  gtk_widget_grab_focus(app.secret);
  return G_SOURCE_REMOVE;
}

// While the keys go into the password entry ahead of its focus, each character lands there.
gboolean on_sign_in_key(GtkWidget*, GdkEventKey* e, gpointer late_tab) {
  if (!app.secret) return FALSE;
  if (!app.redirect) {
    if (!late_tab || e->keyval != GDK_KEY_Tab || !gtk_widget_has_focus(app.account)) return FALSE;
    app.redirect = true;
    g_timeout_add(400, end_redirect, nullptr);
    return TRUE;
  }
  const gunichar ch = gdk_keyval_to_unicode(e->keyval);
  if (ch < 0x20) return TRUE;
  char buf[8];
  const int n = g_unichar_to_utf8(ch, buf);
  gint at = gtk_entry_get_text_length(GTK_ENTRY(app.secret));
  gtk_editable_insert_text(GTK_EDITABLE(app.secret), buf, n, &at);
  return TRUE;
}

// The password entry got the focus: it is told 30 ms later.
gboolean on_secret_focus_soon(GtkWidget*, GdkEvent*, gpointer) {
  g_usleep(30 * 1000);
  return FALSE;
}

// The window got the keyboard focus back: its focused entry is told at once, as a toolkit that
// restores a window's focus tells it.
gboolean on_sign_in_focus_restored(GtkWidget* window, GdkEvent*, gpointer) {
  if (GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(window))) {
    atk_object_notify_state_change(gtk_widget_get_accessible(f), ATK_STATE_FOCUSED, TRUE);
  }
  return FALSE;
}

void on_sign_in_destroyed(GtkWidget*, gpointer) {
  app.redirect = false;
  app.sign_in = nullptr;
  app.account = nullptr;
  app.secret = nullptr;
  report();
}

void open_sign_in(const std::string& options) {
  if (app.sign_in) return;
  const auto has = [&](const char* word) { return (" " + options + " ").find(std::string(" ") + word + " ") != std::string::npos; };
  app.sign_in = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.sign_in), "Orvela Sign In");
  gtk_window_set_default_size(GTK_WINDOW(app.sign_in), 360, 160);
  gtk_window_move(GTK_WINDOW(app.sign_in), 700, 150);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  app.account = gtk_entry_new();
  named(app.account, "Account");
  app.secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(app.secret), FALSE);
  if (has("late") || has("late-open")) {
    g_signal_connect(app.sign_in, "key-press-event", G_CALLBACK(on_sign_in_key),
                     has("late") ? GINT_TO_POINTER(1) : nullptr);
  }
  if (has("late-open")) {
    gtk_widget_set_can_focus(app.account, FALSE);
    gtk_widget_set_can_focus(app.secret, FALSE);
    app.redirect = true;
  }
  if (has("restore")) {
    g_signal_connect(app.secret, "focus-in-event", G_CALLBACK(on_secret_focus_soon), nullptr);
    g_signal_connect_after(app.sign_in, "focus-in-event", G_CALLBACK(on_sign_in_focus_restored), nullptr);
  }
  named(app.secret, "Secret");
  g_signal_connect(app.account, "changed", G_CALLBACK(changed), nullptr);
  g_signal_connect(app.secret, "changed", G_CALLBACK(changed), nullptr);
  gtk_box_pack_start(GTK_BOX(box), app.account, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), app.secret, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(app.sign_in), box);
  g_signal_connect(app.sign_in, "destroy", G_CALLBACK(on_sign_in_destroyed), nullptr);
  g_signal_connect(app.sign_in, "configure-event", G_CALLBACK(on_configure), nullptr);
  if (!has("late-open")) gtk_window_set_focus(GTK_WINDOW(app.sign_in), has("account") ? app.account : app.secret);
  if (has("unfocused")) gtk_window_set_focus_on_map(GTK_WINDOW(app.sign_in), FALSE);
  gtk_widget_show_all(app.sign_in);
  if (has("late-open")) g_timeout_add(400, end_redirect, nullptr);
  report();
}

void on_journal_destroyed(GtkWidget*, gpointer) {
  app.journal = nullptr;
  app.journal_text = nullptr;
  report();
}

void open_journal() {
  if (app.journal) return;
  app.journal = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.journal), "Orvela Journal");
  gtk_window_set_default_size(GTK_WINDOW(app.journal), 360, 200);
  gtk_window_move(GTK_WINDOW(app.journal), 700, 150);
  app.journal_text = gtk_text_view_new();
  named(app.journal_text, "Journal");
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.journal_text)), "changed", G_CALLBACK(changed), nullptr);
  gtk_container_add(GTK_CONTAINER(app.journal), app.journal_text);
  g_signal_connect(app.journal, "destroy", G_CALLBACK(on_journal_destroyed), nullptr);
  gtk_window_set_focus(GTK_WINDOW(app.journal), app.journal_text);
  gtk_widget_show_all(app.journal);
  report();
}

void open_form() {
  if (app.form) {
    gtk_window_present(GTK_WINDOW(app.form));
    return;
  }
  app.form = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.form), "Orvela Form Window");
  gtk_window_set_default_size(GTK_WINDOW(app.form), 400, 200);
  gtk_window_move(GTK_WINDOW(app.form), 600, 500);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  GtkWidget* city_label = gtk_label_new_with_mnemonic("_City");
  GtkWidget* city = gtk_entry_new();
  gtk_label_set_mnemonic_widget(GTK_LABEL(city_label), city);
  gtk_widget_set_hexpand(city, TRUE);
  gtk_grid_attach(GTK_GRID(grid), city_label, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), city, 1, 0, 2, 1);
  gtk_grid_attach(GTK_GRID(grid), gtk_entry_new(), 1, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), gtk_entry_new(), 2, 1, 1, 1);
  gtk_container_add(GTK_CONTAINER(app.form), grid);
  g_signal_connect(app.form, "destroy", G_CALLBACK(on_form_destroyed), nullptr);
  gtk_widget_show_all(app.form);
}

void command(const std::string& line) {
  int x = 0, y = 0, w = 0, h = 0;
  if (line == "form") {
    open_form();
  } else if (line == "journal") {
    open_journal();
  } else if (line == "sign-in" || line.rfind("sign-in ", 0) == 0) {
    open_sign_in(line.substr(7));
  } else if (line == "form-twin") {
    GtkWidget* twin = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(twin), "Orvela Form Window");
    gtk_window_set_default_size(GTK_WINDOW(twin), 300, 120);
    gtk_window_move(GTK_WINDOW(twin), 1300, 100);
    gtk_container_add(GTK_CONTAINER(twin), gtk_entry_new());
    gtk_widget_show_all(twin);
  } else if (std::sscanf(line.c_str(), "form-place %d %d %d %d", &x, &y, &w, &h) == 4 && app.form) {
    gtk_window_move(GTK_WINDOW(app.form), x, y);
    gtk_window_resize(GTK_WINDOW(app.form), std::max(w, 1), std::max(h, 1));
  } else if (line.rfind("copy ", 0) == 0) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), line.c_str() + 5, -1);
  } else if (line == "paste") {
    gtk_editable_paste_clipboard(GTK_EDITABLE(app.name));
  }
}

gboolean on_stdin(GIOChannel* ch, GIOCondition, gpointer) {
  static std::string pending;
  char buf[256];
  const ssize_t n = ::read(g_io_channel_unix_get_fd(ch), buf, sizeof buf);
  if (n > 0) {
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      command(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    if (pending.size() > 4096) pending.clear();
    return TRUE;
  }
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  app.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.main_window), "Orvela Test App");
  gtk_window_set_default_size(GTK_WINDOW(app.main_window), 480, 420);
  gtk_window_move(GTK_WINDOW(app.main_window), 100, 100);

  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);

  GtkWidget* name_label = gtk_label_new("Name");
  app.name = gtk_entry_new();
  named(app.name, "Name");
  GtkWidget* password_label = gtk_label_new("Password");
  app.password = gtk_entry_new();
  named(app.password, "Password");
  gtk_entry_set_visibility(GTK_ENTRY(app.password), FALSE);
  GtkWidget* save = app.save = gtk_button_new_with_label("Save");
  named(save, "Save");
  GtkWidget* open = gtk_button_new_with_label("Open Second Window");
  named(open, "Open Second Window");
  app.list = gtk_list_box_new();
  named(app.list, "Fruit");
  for (const char* fruit : {"Apples", "Bananas", "Cherries"}) {
    GtkWidget* row = gtk_list_box_row_new();
    named(row, fruit);
    gtk_container_add(GTK_CONTAINER(row), gtk_label_new(fruit));
    gtk_container_add(GTK_CONTAINER(app.list), row);
  }
  // More rows ("Item 1", "Item 2", ...) when ORVELA_TEST_APP_EXTRA_ROWS asks (at most 1000), for
  // a larger tree.
  if (const char* extra = g_getenv("ORVELA_TEST_APP_EXTRA_ROWS")) {
    const int n = std::min(std::atoi(extra), 1000);
    for (int i = 1; i <= n; ++i) {
      const std::string item = "Item " + std::to_string(i);
      GtkWidget* row = gtk_list_box_row_new();
      named(row, item.c_str());
      gtk_container_add(GTK_CONTAINER(row), gtk_label_new(item.c_str()));
      gtk_container_add(GTK_CONTAINER(app.list), row);
    }
  }
  app.status = gtk_label_new("Ready");
  named(app.status, "Status");

  gtk_grid_attach(GTK_GRID(grid), name_label, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), app.name, 1, 0, 2, 1);
  gtk_grid_attach(GTK_GRID(grid), password_label, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), app.password, 1, 1, 2, 1);
  gtk_grid_attach(GTK_GRID(grid), save, 1, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), open, 2, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), app.list, 1, 3, 2, 1);
  gtk_grid_attach(GTK_GRID(grid), app.status, 1, 4, 2, 1);
  gtk_container_add(GTK_CONTAINER(app.main_window), grid);

  g_signal_connect(app.name, "changed", G_CALLBACK(changed), nullptr);
  g_signal_connect(app.name, "activate", G_CALLBACK(on_name_activate), nullptr);
  g_signal_connect(app.password, "changed", G_CALLBACK(changed), nullptr);
  g_signal_connect(app.list, "selected-rows-changed", G_CALLBACK(changed), nullptr);
  g_signal_connect(save, "clicked", G_CALLBACK(on_save), nullptr);
  g_signal_connect(open, "clicked", G_CALLBACK(on_open_second), nullptr);
  g_signal_connect_after(app.main_window, "set-focus", G_CALLBACK(changed), nullptr);
  g_signal_connect(app.main_window, "notify::is-active", G_CALLBACK(changed), nullptr);
  g_signal_connect(app.main_window, "draw", G_CALLBACK(on_first_draw), nullptr);
  g_signal_connect(app.main_window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(app.main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);

  gtk_widget_show_all(app.main_window);
  gtk_main();
  return 0;
}
