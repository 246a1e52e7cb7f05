// File and message dialogs, modal to a window: GTK's native file chooser and message dialogs. Each
// answers once, on the event loop.
#include "platform/linux/gtk_shell_impl.h"

namespace orvela::platform::linux_backend {

namespace {

std::string file_pattern(const std::string& ext) {
  // GTK's patterns are case-sensitive: each letter matches both cases.
  std::string p = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

struct FileDialogRun {
  GtkFileChooserNative* dialog = nullptr;
  std::function<void(GtkFileChooserNative*, gint)> on_response;
};

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FileDialogRun> run(static_cast<FileDialogRun*>(data));
  run->on_response(GTK_FILE_CHOOSER_NATIVE(dialog), response);
  g_object_unref(dialog);
}

GtkFileChooserNative* make_file_dialog(GtkWindow* parent, const FileDialogOptions& o,
                                       GtkFileChooserAction action, const char* accept) {
  const char* title = o.title.empty() ? nullptr : o.title.c_str();
  GtkFileChooserNative* d = gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  for (const FileFilter& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : file_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
  }
  return d;
}

}  // namespace

void GtkShell::open_dialog(const std::string& parent_label, FileDialogOptions options,
                           std::function<void(Result<std::vector<std::string>>)> done) {
  Result<Impl::Win*> w = impl_->window_for("open_dialog", parent_label);
  if (!w.ok()) {
    // Answered later, on the event loop, as a dialog would be.
    post([done = std::move(done), e = w.error()] { done(err(e)); });
    return;
  }
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* d =
      make_file_dialog(GTK_WINDOW(w.value()->window), options, action, "_Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (!options.default_path.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(options.default_path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
    }
  }
  auto* run = new FileDialogRun{d, [done](GtkFileChooserNative* dialog, gint response) {
                                  std::vector<std::string> paths;
                                  if (response == GTK_RESPONSE_ACCEPT) {
                                    GSList* files =
                                        gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                                    for (GSList* f = files; f; f = f->next) {
                                      paths.emplace_back(static_cast<char*>(f->data));
                                      g_free(f->data);
                                    }
                                    g_slist_free(files);
                                  }
                                  done(std::move(paths));
                                }};
  g_signal_connect(d, "response", G_CALLBACK(on_file_dialog_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void GtkShell::save_dialog(const std::string& parent_label, FileDialogOptions options,
                           std::function<void(Result<std::optional<std::string>>)> done) {
  Result<Impl::Win*> w = impl_->window_for("save_dialog", parent_label);
  if (!w.ok()) {
    // Answered later, on the event loop, as a dialog would be.
    post([done = std::move(done), e = w.error()] { done(err(e)); });
    return;
  }
  GtkFileChooserNative* d = make_file_dialog(GTK_WINDOW(w.value()->window), options,
                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_path.empty()) {
    const std::filesystem::path p(options.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  auto* run = new FileDialogRun{d, [done](GtkFileChooserNative* dialog, gint response) {
                                  std::optional<std::string> path;
                                  if (response == GTK_RESPONSE_ACCEPT) {
                                    if (char* f =
                                            gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                      path = f;
                                      g_free(f);
                                    }
                                  }
                                  done(std::move(path));
                                }};
  g_signal_connect(d, "response", G_CALLBACK(on_file_dialog_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void GtkShell::message_dialog(const std::string& parent_label, const std::string& title,
                              const std::string& message, MessageKind kind,
                              std::function<void(Status)> done) {
  Result<Impl::Win*> w = impl_->window_for("message_dialog", parent_label);
  if (!w.ok()) {
    // Answered later, on the event loop, as a dialog would be.
    post([done = std::move(done), e = w.error()] { done(err(e)); });
    return;
  }
  const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  GtkWidget* d = gtk_message_dialog_new(
      GTK_WINDOW(w.value()->window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  auto* cb = new std::function<void(Status)>(std::move(done));
  g_signal_connect_data(
      d, "response",
      G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
        auto* f = static_cast<std::function<void(Status)>*>(data);
        auto call = std::move(*f);
        *f = nullptr;
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (call) call(Status{});
      }),
      cb, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(Status)>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(d);
}

}  // namespace orvela::platform::linux_backend
