// A small GTK 3 window of the controls that show themselves in pop-up windows or in parts of
// another control: the kind a person clicks through menus and tabs in.
//
// Window "Orvela Pop-ups" at (100, 100): a menu bar with the menu "Edit" (items "Cut Item",
// "Paste Item", and "Hidden Item", which is in the menu but never shown), a combo box of
// "Apple", "Banana" and "Cherry", a notebook with the page tabs "First Page" and "Second Page",
// a list of "Row One" and "Row Two", and a button "Show Menu" that pops up a menu of its own
// ("Copy Item", "Delete Item") that is attached to no widget, and a pop-over drawn inside the
// window over the list, with the check button "Popover Check".
//
// Its first argument, when given, is the accessible name of the window's frame in place of its
// title (the empty text for none).
//
// Commands on standard input: "edit" opens the menu "Edit", "combo" opens the combo box's list,
// "popup" pops up the button's menu, "popover" shows the pop-over, "close" closes whatever pop-up
// is open.
//
// After every change, the application writes its state as one JSON line:
//   {"open":"edit|combo|popup|popover|","activated":"...","page":N,"row":"...","combo":"...",
//    "places":{"Edit":[X,Y,W,H],"Cut Item":[...],...}}
// "places" holds every named widget that is on the screen now, in screen pixels; "activated" is
// the last menu item activated. The application ends when its input ends.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

struct App {
  GtkWidget* window = nullptr;
  GtkWidget* edit = nullptr;
  GtkWidget* edit_menu = nullptr;
  GtkWidget* combo = nullptr;
  GtkWidget* notebook = nullptr;
  GtkWidget* list = nullptr;
  GtkWidget* popup = nullptr;
  GtkWidget* show_menu = nullptr;
  GtkWidget* popover = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> named;
  std::string open;
  std::string activated;
  std::string last;
};

App app;

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

// A widget's rectangle on the screen; empty when it is not on the screen.
std::string place(GtkWidget* w) {
  if (!gtk_widget_get_mapped(w)) return {};
  GtkWidget* top = gtk_widget_get_toplevel(w);
  GdkWindow* gw = top ? gtk_widget_get_window(top) : nullptr;
  if (!gw) return {};
  int ox = 0, oy = 0, x = 0, y = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  if (!gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y)) return {};
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  return "[" + std::to_string(ox + x) + "," + std::to_string(oy + y) + "," + std::to_string(a.width) + "," +
         std::to_string(a.height) + "]";
}

// The menu items of the combo box's list (made by the combo box itself).
void combo_items(std::vector<std::pair<std::string, GtkWidget*>>& out) {
  AtkObject* popup = gtk_combo_box_get_popup_accessible(GTK_COMBO_BOX(app.combo));
  GtkWidget* menu = popup && GTK_IS_ACCESSIBLE(popup) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(popup)) : nullptr;
  if (!menu || !GTK_IS_CONTAINER(menu)) return;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
  const char* names[] = {"Apple", "Banana", "Cherry"};
  int i = 0;
  for (GList* k = kids; k && i < 3; k = k->next, ++i) out.emplace_back(names[i], GTK_WIDGET(k->data));
  g_list_free(kids);
}

void emit() {
  std::vector<std::pair<std::string, GtkWidget*>> all = app.named;
  combo_items(all);
  std::string places;
  for (const auto& [name, w] : all) {
    const std::string p = place(w);
    if (p.empty()) continue;
    places += (places.empty() ? "" : ",") + json_text(name) + ":" + p;
  }
  gchar* combo = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(app.combo));
  GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(app.list));
  std::string row_name;
  if (row) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(row));
    row_name = gtk_label_get_text(GTK_LABEL(label));
  }
  const std::string line = "{\"open\":" + json_text(app.open) + ",\"activated\":" + json_text(app.activated) +
                           ",\"page\":" + std::to_string(gtk_notebook_get_current_page(GTK_NOTEBOOK(app.notebook))) +
                           ",\"row\":" + json_text(row_name) + ",\"combo\":" + json_text(combo ? combo : "") +
                           ",\"places\":{" + places + "}}";
  g_free(combo);
  if (line == app.last) return;
  app.last = line;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

gboolean emit_later(gpointer) {
  emit();
  return G_SOURCE_REMOVE;
}

// After a change the layout settles first.
void changed() { g_timeout_add(150, emit_later, nullptr); }

void on_activate(GtkMenuItem* item, gpointer) {
  app.activated = gtk_menu_item_get_label(item);
  changed();
}

GtkWidget* menu_item(GtkWidget* menu, const char* label, bool shown = true) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), nullptr);
  if (shown) gtk_widget_show(item);
  else gtk_widget_set_no_show_all(item, TRUE);
  app.named.emplace_back(label, item);
  return item;
}

void on_menu_shown(GtkWidget*, gpointer which) {
  app.open = static_cast<const char*>(which);
  changed();
}

void on_menu_hidden(GtkWidget*, gpointer) {
  app.open.clear();
  changed();
}

void watch_menu(GtkWidget* menu, const char* which) {
  g_signal_connect(menu, "show", G_CALLBACK(on_menu_shown), const_cast<char*>(which));
  g_signal_connect(menu, "hide", G_CALLBACK(on_menu_hidden), nullptr);
}

void close_all() {
  gtk_menu_shell_cancel(GTK_MENU_SHELL(app.edit_menu));
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_widget_get_parent(app.edit)));
  gtk_menu_popdown(GTK_MENU(app.popup));
  gtk_combo_box_popdown(GTK_COMBO_BOX(app.combo));
  gtk_widget_hide(app.popover);
}

void on_popup_notify(GObject*, GParamSpec*, gpointer) {
  gboolean shown = FALSE;
  g_object_get(app.combo, "popup-shown", &shown, nullptr);
  app.open = shown ? "combo" : "";
  changed();
}

gboolean on_input(GIOChannel* ch, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize len = 0;
  if (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string cmd(line ? line : "");
  g_free(line);
  while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
  if (cmd == "edit") {
    gtk_menu_shell_select_item(GTK_MENU_SHELL(gtk_widget_get_parent(app.edit)), app.edit);
  } else if (cmd == "combo") {
    gtk_combo_box_popup(GTK_COMBO_BOX(app.combo));
  } else if (cmd == "popup") {
    gtk_menu_popup_at_widget(GTK_MENU(app.popup), app.show_menu, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                             nullptr);
  } else if (cmd == "popover") {
    gtk_widget_show(app.popover);
    app.open = "popover";
  } else if (cmd == "close") {
    close_all();
  }
  changed();
  return G_SOURCE_CONTINUE;
}

void on_page(GtkNotebook*, GtkWidget*, guint, gpointer) { changed(); }
void on_row(GtkListBox*, GtkListBoxRow*, gpointer) { changed(); }
void on_combo(GtkComboBox*, gpointer) { changed(); }
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer) {
  changed();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), "Orvela Pop-ups");
  gtk_window_move(GTK_WINDOW(app.window), 100, 100);
  gtk_window_set_default_size(GTK_WINDOW(app.window), 520, 420);
  if (argc > 1) atk_object_set_name(gtk_widget_get_accessible(app.window), argv[1]);
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(app.window, "configure-event", G_CALLBACK(on_configure), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_add(GTK_CONTAINER(app.window), box);

  GtkWidget* bar = gtk_menu_bar_new();
  app.edit = gtk_menu_item_new_with_label("Edit");
  app.named.emplace_back("Edit", app.edit);
  app.edit_menu = gtk_menu_new();
  menu_item(app.edit_menu, "Cut Item");
  menu_item(app.edit_menu, "Paste Item");
  menu_item(app.edit_menu, "Hidden Item", false);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(app.edit), app.edit_menu);
  watch_menu(app.edit_menu, "edit");
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), app.edit);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

  app.combo = gtk_combo_box_text_new();
  for (const char* fruit : {"Apple", "Banana", "Cherry"}) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(app.combo), fruit);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(app.combo), 0);
  app.named.emplace_back("Fruit Combo", app.combo);
  g_signal_connect(app.combo, "notify::popup-shown", G_CALLBACK(on_popup_notify), nullptr);
  g_signal_connect(app.combo, "changed", G_CALLBACK(on_combo), nullptr);
  gtk_box_pack_start(GTK_BOX(box), app.combo, FALSE, FALSE, 0);

  app.notebook = gtk_notebook_new();
  for (const char* page : {"First Page", "Second Page"}) {
    GtkWidget* tab = gtk_label_new(page);
    gtk_notebook_append_page(GTK_NOTEBOOK(app.notebook), gtk_label_new(page), tab);
    app.named.emplace_back(page, tab);
  }
  g_signal_connect_after(app.notebook, "switch-page", G_CALLBACK(on_page), nullptr);
  gtk_box_pack_start(GTK_BOX(box), app.notebook, FALSE, FALSE, 0);

  app.list = gtk_list_box_new();
  for (const char* row : {"Row One", "Row Two"}) {
    GtkWidget* label = gtk_label_new(row);
    gtk_list_box_insert(GTK_LIST_BOX(app.list), label, -1);
    app.named.emplace_back(row, gtk_widget_get_parent(label));
  }
  g_signal_connect(app.list, "row-selected", G_CALLBACK(on_row), nullptr);
  gtk_box_pack_start(GTK_BOX(box), app.list, FALSE, FALSE, 0);

  app.show_menu = gtk_button_new_with_label("Show Menu");
  app.named.emplace_back("Show Menu", app.show_menu);
  gtk_box_pack_start(GTK_BOX(box), app.show_menu, FALSE, FALSE, 0);
  app.popup = gtk_menu_new();
  menu_item(app.popup, "Copy Item");
  menu_item(app.popup, "Delete Item");
  watch_menu(app.popup, "popup");

  // Over the list, below the notebook.
  app.popover = gtk_popover_new(app.notebook);
  gtk_popover_set_position(GTK_POPOVER(app.popover), GTK_POS_BOTTOM);
  gtk_popover_set_modal(GTK_POPOVER(app.popover), FALSE);
  GtkWidget* check = gtk_check_button_new_with_label("Popover Check");
  gtk_container_add(GTK_CONTAINER(app.popover), check);
  gtk_widget_show(check);
  app.named.emplace_back("Popover Check", check);

  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_widget_show_all(app.window);
  changed();
  gtk_main();
  return 0;
}
