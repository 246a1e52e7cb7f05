// The windows: each a GTK window holding one web view, made as the context defines them, their
// signals turned into window events and trace lines, and the window operations of the shell.
#include <cairo.h>

#include <algorithm>
#include <cstdio>

#include "platform/linux/gtk_shell_impl.h"

namespace orvela::platform::linux_backend {

// ---- Windows -------------------------------------------------------------------------------------

GtkShell::Impl::Win* GtkShell::Impl::find(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

const GtkShell::Impl::Win* GtkShell::Impl::find(const std::string& label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

Result<GtkShell::Impl::Win*> GtkShell::Impl::window_for(const char* op, const std::string& label) {
  require_ui(op);
  Win* w = find(label);
  if (!w) return err(not_found(label));
  return w;
}

Result<const GtkShell::Impl::Win*> GtkShell::Impl::window_for(const char* op, const std::string& label) const {
  require_ui(op);
  const Win* w = find(label);
  if (!w) return err(not_found(label));
  return w;
}

void GtkShell::Impl::fire(const std::string& label, WindowEvent& event) {
  Win* w = find(label);
  if (!w || !w->handler) return;
  WindowEventHandler handler = w->handler;
  handler(event);
}

void GtkShell::Impl::fire(const std::string& label, WindowEventKind kind) {
  WindowEvent e(kind);
  fire(label, e);
}

void GtkShell::Impl::request_close(const std::string& label) {
  WindowEvent e(WindowEventKind::CloseRequested);
  fire(label, e);
  if (e.close_prevented()) {
    trace("window " + label + " close prevented");
    return;
  }
  if (Win* w = find(label)) gtk_widget_destroy(w->window);
}

gboolean GtkShell::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Win* w = static_cast<Win*>(data);
  Impl* impl = w->impl;
  const std::string label = w->label;
  impl->trace("window " + label + " close requested");
  WindowEvent e(WindowEventKind::CloseRequested);
  impl->fire(label, e);
  if (e.close_prevented()) {
    impl->trace("window " + label + " close prevented");
    return TRUE;
  }
  return FALSE;  // GTK destroys the window
}

void GtkShell::Impl::on_destroy(GtkWidget*, gpointer data) {
  Win* raw = static_cast<Win*>(data);
  Impl* impl = raw->impl;
  const std::string label = raw->label;
  auto it = impl->windows.find(label);
  if (it == impl->windows.end() || it->second.get() != raw) return;
  std::unique_ptr<Win> w = std::move(it->second);
  impl->windows.erase(it);
  std::erase(impl->window_order, label);
  g_signal_handlers_disconnect_by_data(w->content, w.get());
  g_object_unref(w->content);
  if (w->css) g_object_unref(w->css);
  if (w->last_press) gdk_event_free(w->last_press);
  if (w->icon) g_object_unref(w->icon);
  if (w->big_icon) g_object_unref(w->big_icon);
  impl->trace("window " + label + " destroyed");
  if (w->handler) {
    WindowEvent destroyed(WindowEventKind::Destroyed);
    w->handler(destroyed);
  }
}

gboolean GtkShell::Impl::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  Win* w = static_cast<Win*>(data);
  Impl* impl = w->impl;
  const std::string label = w->label;
  // The first placement of a window that keeps its defined size is no change.
  const bool first = !w->configured;
  w->configured = true;
  const bool resized = e->width != w->width || e->height != w->height;
  const bool moved = !first && (e->x != w->x || e->y != w->y);
  w->width = e->width;
  w->height = e->height;
  w->x = e->x;
  w->y = e->y;
  if (resized) {
    impl->trace("window " + label + " resized " + std::to_string(e->width) + "x" +
                std::to_string(e->height));
    // Keys in the order the pages expect: width, then height.
    impl->emit(label, kResizedEvent,
               "{\"width\":" + std::to_string(e->width) + ",\"height\":" +
                   std::to_string(e->height) + "}");
    impl->fire(label, WindowEventKind::Resized);
  }
  if (moved && impl->find(label)) impl->fire(label, WindowEventKind::Moved);
  return FALSE;
}

gboolean GtkShell::Impl::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  Win* w = static_cast<Win*>(data);
  w->impl->trace("window " + w->label + " focused");
  w->impl->fire(w->label, WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkShell::Impl::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  Win* w = static_cast<Win*>(data);
  w->impl->trace("window " + w->label + " unfocused");
  w->impl->fire(w->label, WindowEventKind::Unfocused);
  return FALSE;
}

gboolean GtkShell::Impl::on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  Win* w = static_cast<Win*>(data);
  w->state = e->new_window_state;
  const auto changed = e->changed_mask;
  const auto now = e->new_window_state;
  if (changed & GDK_WINDOW_STATE_MAXIMIZED) {
    w->impl->trace("window " + w->label +
                   ((now & GDK_WINDOW_STATE_MAXIMIZED) ? " maximized" : " unmaximized"));
  }
  if (changed & GDK_WINDOW_STATE_ICONIFIED) {
    w->impl->trace("window " + w->label +
                   ((now & GDK_WINDOW_STATE_ICONIFIED) ? " minimized" : " unminimized"));
  }
  return FALSE;
}

gboolean GtkShell::Impl::on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  Win* w = static_cast<Win*>(data);
  Impl* impl = w->impl;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  impl->trace("window " + w->label + " shown " + std::to_string(width) + "x" +
              std::to_string(height) + " at " + std::to_string(x) + "," + std::to_string(y));
  if (w->label == "main") {
    impl->main_shown = true;
    impl->maybe_smoke_action();
  }
  return FALSE;
}

gboolean GtkShell::Impl::on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  Win* w = static_cast<Win*>(data);
  w->impl->trace("window " + w->label + " hidden");
  return FALSE;
}

void GtkShell::Impl::on_realize(GtkWidget*, gpointer data) {
  Win* w = static_cast<Win*>(data);
  if (w->ignore_cursor) apply_input_shape(*w);
}

void GtkShell::Impl::apply_input_shape(Win& w) {
  GdkWindow* gw = gtk_widget_get_window(w.window);
  if (!gw) return;  // applied when the window is realized
  if (w.ignore_cursor) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gw, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
  }
}

gboolean GtkShell::Impl::on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  Win* w = static_cast<Win*>(data);
  if (e->type == GDK_BUTTON_PRESS) {
    if (w->last_press) gdk_event_free(w->last_press);
    w->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
  }
  return FALSE;  // the page gets the press as well
}

void GtkShell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  Win* w = static_cast<Win*>(data);
  Impl* impl = w->impl;
  if (event == WEBKIT_LOAD_STARTED) {
    w->loaded = false;
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  impl->trace("page " + w->label + " loaded " + (uri ? uri : ""));
  w->loaded = true;
  const std::string label = w->label;
  std::deque<PageAction> pending;
  pending.swap(w->pending);
  for (PageAction& action : pending) {
    Win* again = impl->find(label);
    if (!again || !again->loaded) break;
    action(again->view);
  }
  if (label == "main") {
    impl->main_loaded = true;
    impl->maybe_smoke_action();
    impl->tell_main_page_loaded();
  }
}

gboolean GtkShell::Impl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer data) {
  Win* w = static_cast<Win*>(data);
  log_line("orvela: the page " + std::string(uri ? uri : "") + " of window " + w->label +
           " did not load: " + gerror_message(error));
  return FALSE;
}

void GtkShell::Impl::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                gpointer data) {
  Win* w = static_cast<Win*>(data);
  log_line("orvela: the page process of window " + w->label + " ended (" +
           (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "stopped") + ")");
}

GtkWidget* GtkShell::Impl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages open no windows
}

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  Win* w = static_cast<Win*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = webkit_uri_request_get_uri(request);
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && text::starts_with(uri, kPageOrigin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const bool web = text::starts_with(uri, "https://") || text::starts_with(uri, "http://");
  const bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action);
  if (web && clicked) {
    w->impl->trace("window " + w->label + " opens " + uri + " in the browser");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      log_line("orvela: the link " + uri + " could not be opened: " +
               gerror_message(error, kMaxErrorBytes, "no handler"));
      if (error) g_error_free(error);
    }
  } else if (!text::starts_with(uri, kPageOrigin)) {
    w->impl->trace("window " + w->label + " blocked " + uri);
  }
  return TRUE;
}

void GtkShell::Impl::create_window(const WindowConfig& c) {
  auto w = std::make_unique<Win>();
  w->impl = this;
  w->label = c.label;
  w->config = c;
  w->width = static_cast<int>(c.width);
  w->height = static_cast<int>(c.height);
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->window = GTK_WIDGET(win);
  gtk_window_set_title(win, c.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(c.width), static_cast<int>(c.height));
  if (c.min_width || c.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(c.min_width.value_or(1));
    hints.min_height = static_cast<int>(c.min_height.value_or(1));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, c.resizable);
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_deletable(win, c.closable);
  gtk_window_set_keep_above(win, c.always_on_top);
  gtk_window_set_keep_below(win, c.always_on_bottom && !c.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, c.skip_taskbar);
  gtk_window_set_accept_focus(win, c.focusable);
  gtk_window_set_focus_on_map(win, c.focus && c.focusable);
  if (c.visible_on_all_workspaces) gtk_window_stick(win);
  if (c.maximized) gtk_window_maximize(win);
  if (c.fullscreen) gtk_window_fullscreen(win);
  if (c.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (c.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
      gtk_widget_set_visual(w->window, rgba);
    }
    gtk_widget_set_app_paintable(w->window, TRUE);
  }
  if (default_icon) {
    if (Result<GdkPixbuf*> p = pixbuf_of(*default_icon); p.ok()) {
      w->icon = p.value();
      gtk_window_set_icon(win, w->icon);
    }
  }

  w->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content,
                                                                         kHandlerName, nullptr);
  g_signal_connect(w->content, "script-message-with-reply-received::orvela",
                   G_CALLBACK(&Impl::on_message), w.get());
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!gpu_drawing) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The windows' pages share one web process: each view is made related to a view that is
  // already there (a page process holds some hundred megabytes). Each keeps its own content
  // manager, so its calls still come with its own label.
  WebKitWebView* related = nullptr;
  for (const std::string& label : window_order) {
    if (Win* other = find(label)) {
      related = other->view;
      break;
    }
  }
  w->view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                   "user-content-manager", w->content, "settings",
                                                   settings, nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                   "user-content-manager", w->content, "settings",
                                                   settings, nullptr));
  g_object_unref(settings);
  if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
    follow_page_shape(w->window, w->view, c.label);
  }
  if (!c.resizable) {
    // A window that cannot be resized is as large as its content asks.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(c.width),
                                static_cast<int>(c.height));
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  Win* raw = w.get();
  g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), raw);
  g_signal_connect(win, "destroy", G_CALLBACK(&Impl::on_destroy), raw);
  g_signal_connect(win, "configure-event", G_CALLBACK(&Impl::on_configure), raw);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), raw);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), raw);
  g_signal_connect(win, "window-state-event", G_CALLBACK(&Impl::on_state), raw);
  g_signal_connect(win, "map-event", G_CALLBACK(&Impl::on_map), raw);
  g_signal_connect(win, "unmap-event", G_CALLBACK(&Impl::on_unmap), raw);
  g_signal_connect(win, "realize", G_CALLBACK(&Impl::on_realize), raw);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(&Impl::on_button_press), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), raw);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(&Impl::on_load_failed), raw);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_gone),
                   raw);
  g_signal_connect(w->view, "create", G_CALLBACK(&Impl::on_create), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), raw);

  windows.emplace(c.label, std::move(w));
  window_order.push_back(c.label);
  if (c.background_color && !c.transparent) (void)apply_background(*raw, *c.background_color);

  std::string page = c.url;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  const std::string uri = std::string(kPageOrigin) + page;
  char size_text[64];
  std::snprintf(size_text, sizeof size_text, "%gx%g", c.width, c.height);
  std::string min_text = "none";
  if (c.min_width || c.min_height) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%gx%g", c.min_width.value_or(0), c.min_height.value_or(0));
    min_text = buf;
  }
  trace("window " + c.label + " created " + size_text + " min " + min_text +
        " visible=" + (c.visible ? "true" : "false") +
        " decorated=" + (c.decorations ? "true" : "false") +
        " resizable=" + (c.resizable ? "true" : "false") +
        " transparent=" + (c.transparent ? "true" : "false") +
        " above=" + (c.always_on_top ? "true" : "false") +
        " skip_taskbar=" + (c.skip_taskbar ? "true" : "false") +
        " centred=" + (c.center ? "true" : "false") + " title=" + json_string(c.title) +
        " page=" + uri);
  webkit_web_view_load_uri(raw->view, uri.c_str());
  if (c.visible) gtk_widget_show(raw->window);
}

Status GtkShell::Impl::apply_background(Win& w, Rgba color) {
  GdkRGBA c{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
  webkit_web_view_set_background_color(w.view, &c);
  if (!w.css) {
    w.css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window),
                                   GTK_STYLE_PROVIDER(w.css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }",
                unsigned{color.r}, unsigned{color.g}, unsigned{color.b}, color.a / 255.0);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(w.css, css, -1, &error)) {
    const std::string text = gerror_message(error, kMaxErrorBytes, "the colour was refused");
    if (error) g_error_free(error);
    return err(text);
  }
  return {};
}

Status GtkShell::Impl::apply_icons(Win& w) {
  GList* list = nullptr;
  if (w.icon) list = g_list_append(list, w.icon);
  if (w.big_icon) list = g_list_append(list, w.big_icon);
  gtk_window_set_icon_list(GTK_WINDOW(w.window), list);
  g_list_free(list);
  return {};
}

// ---- Windows ----------------------------------------------------------------------------------

bool GtkShell::has_window(const std::string& label) const {
  impl_->require_ui("has_window");
  return impl_->find(label) != nullptr;
}

Status GtkShell::show(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("show", label);
  if (!w.ok()) return err(w.error());
  gtk_widget_show(w.value()->window);
  return {};
}

Status GtkShell::hide(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("hide", label);
  if (!w.ok()) return err(w.error());
  gtk_widget_hide(w.value()->window);
  return {};
}

Status GtkShell::set_focus(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("set_focus", label);
  if (!w.ok()) return err(w.error());
  GtkWidget* win = w.value()->window;
  // Focusing never shows a hidden window.
  if (gtk_widget_get_visible(win)) gtk_window_present(GTK_WINDOW(win));
  return {};
}

Status GtkShell::minimize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("minimize", label);
  if (!w.ok()) return err(w.error());
  gtk_window_iconify(GTK_WINDOW(w.value()->window));
  return {};
}

Status GtkShell::unminimize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("unminimize", label);
  if (!w.ok()) return err(w.error());
  gtk_window_deiconify(GTK_WINDOW(w.value()->window));
  return {};
}

Result<bool> GtkShell::is_visible(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("is_visible", label);
  if (!w.ok()) return err(w.error());
  return static_cast<bool>(gtk_widget_get_visible(w.value()->window));
}

Result<bool> GtkShell::is_minimized(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("is_minimized", label);
  if (!w.ok()) return err(w.error());
  return (w.value()->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<Position> GtkShell::position(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("position", label);
  if (!w.ok()) return err(w.error());
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w.value()->window), &x, &y);
  return Position{static_cast<double>(x), static_cast<double>(y)};
}

Status GtkShell::set_position(const std::string& label, Position position) {
  Result<Impl::Win*> w = impl_->window_for("set_position", label);
  if (!w.ok()) return err(w.error());
  GtkWindow* win = GTK_WINDOW(w.value()->window);
  // A position given by the program replaces the centring of the first show.
  gtk_window_set_position(win, GTK_WIN_POS_NONE);
  gtk_window_move(win, static_cast<int>(position.x), static_cast<int>(position.y));
  return {};
}

Result<Size> GtkShell::size(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("size", label);
  if (!w.ok()) return err(w.error());
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.value()->window), &width, &height);
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

Status GtkShell::set_size(const std::string& label, Size size) {
  Result<Impl::Win*> w = impl_->window_for("set_size", label);
  if (!w.ok()) return err(w.error());
  if (!(size.width >= 1 && size.height >= 1 && size.width <= 100000 && size.height <= 100000)) {
    return err("window size is not usable");
  }
  Impl::Win& win = *w.value();
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  if (!win.config.resizable) {
    // Such a window is as large as its content asks, and no larger than its default size.
    gtk_widget_set_size_request(GTK_WIDGET(win.view), width, height);
    gtk_window_set_default_size(GTK_WINDOW(win.window), width, height);
  }
  gtk_window_resize(GTK_WINDOW(win.window), width, height);
  return {};
}

Status GtkShell::set_always_on_top(const std::string& label, bool on_top) {
  Result<Impl::Win*> w = impl_->window_for("set_always_on_top", label);
  if (!w.ok()) return err(w.error());
  gtk_window_set_keep_above(GTK_WINDOW(w.value()->window), on_top);
  impl_->trace("window " + label + " above=" + (on_top ? "true" : "false"));
  return {};
}

Status GtkShell::apply_pill_style(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("apply_pill_style", label);
  if (!w.ok()) return err(w.error());
  GtkWindow* win = GTK_WINDOW(w.value()->window);
  gtk_window_set_accept_focus(win, FALSE);
  gtk_window_set_focus_on_map(win, FALSE);
  gtk_window_set_keep_above(win, TRUE);
  if (GdkWindow* gw = gtk_widget_get_window(w.value()->window)) gdk_window_raise(gw);
  if (!w.value()->pill) impl_->trace("window " + label + " pill style: no focus, above=true");
  w.value()->pill = true;
  return {};
}

Status GtkShell::set_ignore_cursor_events(const std::string& label, bool ignore) {
  Result<Impl::Win*> w = impl_->window_for("set_ignore_cursor_events", label);
  if (!w.ok()) return err(w.error());
  w.value()->ignore_cursor = ignore;
  Impl::apply_input_shape(*w.value());
  impl_->trace("window " + label + " ignores the pointer=" + (ignore ? "true" : "false"));
  return {};
}

Result<std::optional<Monitor>> GtkShell::current_monitor(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("current_monitor", label);
  if (!w.ok()) return err(w.error());
  GtkWidget* widget = w.value()->window;
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* m = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(widget); gw && gtk_widget_get_mapped(widget)) {
    m = gdk_display_get_monitor_at_window(display, gw);
  } else {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    m = gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
  }
  if (!m) return std::optional<Monitor>();
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  out.x = r.x * scale;
  out.y = r.y * scale;
  out.width = static_cast<uint32_t>(std::max(0, r.width * scale));
  out.height = static_cast<uint32_t>(std::max(0, r.height * scale));
  out.scale_factor = scale;
  return std::optional<Monitor>(out);
}

Status GtkShell::set_icon(const std::string& label, const Image& icon) {
  Result<Impl::Win*> w = impl_->window_for("set_icon", label);
  if (!w.ok()) return err(w.error());
  Result<GdkPixbuf*> p = pixbuf_of(icon);
  if (!p.ok()) return err(p.error());
  if (w.value()->icon) g_object_unref(w.value()->icon);
  w.value()->icon = p.value();
  return impl_->apply_icons(*w.value());
}

Status GtkShell::set_taskbar_icon(const std::string& label, const Image& icon) {
  Result<Impl::Win*> w = impl_->window_for("set_taskbar_icon", label);
  if (!w.ok()) return err(w.error());
  Result<GdkPixbuf*> p = pixbuf_of(icon);
  if (!p.ok()) return err(p.error());
  if (w.value()->big_icon) g_object_unref(w.value()->big_icon);  // the replaced icon goes
  w.value()->big_icon = p.value();
  return impl_->apply_icons(*w.value());
}

Status GtkShell::set_background_color(const std::string& label, Rgba color) {
  Result<Impl::Win*> w = impl_->window_for("set_background_color", label);
  if (!w.ok()) return err(w.error());
  return impl_->apply_background(*w.value(), color);
}

Status GtkShell::on_window_event(const std::string& label, WindowEventHandler handler) {
  Result<Impl::Win*> w = impl_->window_for("on_window_event", label);
  if (!w.ok()) return err(w.error());
  w.value()->handler = std::move(handler);
  return {};
}

Status GtkShell::close(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("close", label);
  if (!w.ok()) return err(w.error());
  impl_->trace("window " + label + " close requested");
  impl_->request_close(label);
  return {};
}

Status GtkShell::maximize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("maximize", label);
  if (!w.ok()) return err(w.error());
  gtk_window_maximize(GTK_WINDOW(w.value()->window));
  return {};
}

Status GtkShell::unmaximize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("unmaximize", label);
  if (!w.ok()) return err(w.error());
  gtk_window_unmaximize(GTK_WINDOW(w.value()->window));
  return {};
}

Status GtkShell::toggle_maximize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("toggle_maximize", label);
  if (!w.ok()) return err(w.error());
  GtkWindow* win = GTK_WINDOW(w.value()->window);
  if (gtk_window_is_maximized(win)) {
    gtk_window_unmaximize(win);
  } else {
    gtk_window_maximize(win);
  }
  return {};
}

Result<bool> GtkShell::is_maximized(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("is_maximized", label);
  if (!w.ok()) return err(w.error());
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w.value()->window)));
}

Result<bool> GtkShell::is_focused(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("is_focused", label);
  if (!w.ok()) return err(w.error());
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w.value()->window)));
}

Result<std::string> GtkShell::title(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("title", label);
  if (!w.ok()) return err(w.error());
  const char* t = gtk_window_get_title(GTK_WINDOW(w.value()->window));
  return std::string(t ? t : "");
}

Status GtkShell::start_dragging(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("start_dragging", label);
  if (!w.ok()) return err(w.error());
  const GdkEvent* press = w.value()->last_press;
  if (!press) return err("no mouse press on window " + label + " to drag from");
  const GdkEventButton& b = press->button;
  gtk_window_begin_move_drag(GTK_WINDOW(w.value()->window), static_cast<int>(b.button),
                             static_cast<int>(b.x_root), static_cast<int>(b.y_root), b.time);
  return {};
}

}  // namespace orvela::platform::linux_backend
