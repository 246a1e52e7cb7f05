// The tray: an Ayatana application indicator with a menu, its icon kept as PNG files in a private
// folder of its own.
//
// The indicator is given each icon by the file's absolute path, never by a name to look up in the
// icon folder: an icon theme (ours when the indicator falls back to an XEmbed tray icon, or the
// tray host's) lists a folder's files when it first looks there and sees a file written after that
// only when it looks again, seconds later; until then the tray would show the missing-image
// placeholder.
#include "base/fs.h"
#include "platform/linux/gtk_shell_impl.h"

namespace orvela::platform::linux_backend {

Result<std::filesystem::path> GtkShell::Impl::ensure_tray_folder() {
  if (!tray_folder.empty()) return tray_folder;
  std::filesystem::path base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    base = std::filesystem::path(runtime) / "orvela";
    if (!private_folder(base).ok()) base.clear();
  }
  if (base.empty()) {
    if (options.data_folder.empty()) return err("no folder for the tray icon's images");
    base = options.data_folder;
  }
  const std::filesystem::path dir = base / ("tray-icons-" + std::to_string(::getpid()));
  if (Status s = private_folder(dir); !s.ok()) return err(s.error());
  tray_folder = dir;
  return dir;
}

Result<std::filesystem::path> GtkShell::Impl::write_tray_icon(const std::string& id, const Image& icon) {
  Result<std::filesystem::path> dir = ensure_tray_folder();
  if (!dir.ok()) return err(dir.error());
  Result<GdkPixbuf*> p = pixbuf_of(icon);
  if (!p.ok()) return err(p.error());
  gchar* buf = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(p.value(), &buf, &size, "png", &error, nullptr);
  g_object_unref(p.value());
  if (!saved) {
    const std::string text = gerror_message(error, kMaxErrorBytes, "the image could not be encoded");
    if (error) g_error_free(error);
    return err(text);
  }
  std::string safe;
  for (char c : id) safe += g_ascii_isalnum(c) ? c : '-';
  const std::filesystem::path file =
      dir.value() / (safe + "-" + std::to_string(++tray_icon_serial) + ".png");
  Status written = fs::write_file_atomic(file, std::string_view(buf, size));
  g_free(buf);
  if (!written.ok()) return err(written.error());
  return file;
}

void GtkShell::Impl::on_tray_item(GtkMenuItem* item, gpointer data) {
  Impl* impl = static_cast<Impl*>(data);
  const char* tray_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvela-tray"));
  const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvela-item"));
  if (!tray_id || !item_id) return;
  auto it = impl->trays.find(tray_id);
  if (it == impl->trays.end() || !it->second.config.on_menu_event) return;
  impl->trace("tray " + std::string(tray_id) + " menu " + item_id);
  auto handler = it->second.config.on_menu_event;
  handler(item_id);
}

void GtkShell::Impl::release_tray(Tray& t) {
  if (t.indicator) {
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(t.indicator);
    t.indicator = nullptr;
  }
  if (t.menu) {
    gtk_widget_destroy(t.menu);
    g_object_unref(t.menu);
    t.menu = nullptr;
  }
  if (!t.icon_file.empty()) {
    std::error_code ec;
    std::filesystem::remove(t.icon_file, ec);
  }
}

// ---- Tray ---------------------------------------------------------------------------------------

Status GtkShell::create_tray(TrayConfig config) {
  Impl& s = *impl_;
  s.require_ui("create_tray");
  std::optional<Image> icon = config.icon ? config.icon : default_window_icon();
  if (!icon) return err("the tray icon has no image");
  Result<std::filesystem::path> file = s.write_tray_icon(config.id, *icon);
  if (!file.ok()) return err("tray icon: " + file.error());

  Impl::Tray t;
  t.icon_file = file.value();
  const std::string icon_path = file.value().string();
  t.indicator = app_indicator_new_with_path(config.id.c_str(), icon_path.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                            file.value().parent_path().c_str());
  t.menu = gtk_menu_new();
  g_object_ref_sink(t.menu);
  for (const TrayMenuItem& item : config.menu) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(mi, item.enabled);
    g_object_set_data_full(G_OBJECT(mi), "orvela-tray", g_strdup(config.id.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(mi), "orvela-item", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(&Impl::on_tray_item), &s);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), mi);
  }
  gtk_widget_show_all(t.menu);
  app_indicator_set_menu(t.indicator, GTK_MENU(t.menu));
  app_indicator_set_title(t.indicator, config.tooltip.c_str());
  app_indicator_set_icon_full(t.indicator, icon_path.c_str(), config.tooltip.c_str());
  app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
  const std::string id = config.id;
  t.config = std::move(config);
  if (auto old = s.trays.find(id); old != s.trays.end()) s.release_tray(old->second);
  s.trays[id] = std::move(t);
  s.trace("tray " + id + " created");
  return {};
}

bool GtkShell::has_tray(const std::string& id) const {
  impl_->require_ui("has_tray");
  return impl_->trays.contains(id);
}

Status GtkShell::set_tray_icon(const std::string& id, const Image& icon) {
  Impl& s = *impl_;
  s.require_ui("set_tray_icon");
  auto it = s.trays.find(id);
  if (it == s.trays.end()) return err("tray not found: " + id);
  Result<std::filesystem::path> file = s.write_tray_icon(id, icon);
  if (!file.ok()) return err(file.error());
  Impl::Tray& t = it->second;
  app_indicator_set_icon_full(t.indicator, file.value().c_str(), t.config.tooltip.c_str());
  std::error_code ec;
  if (!t.icon_file.empty()) std::filesystem::remove(t.icon_file, ec);
  t.icon_file = file.value();
  return {};
}

}  // namespace orvela::platform::linux_backend
