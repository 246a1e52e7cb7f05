#include "app/context.h"

#include <utility>

#include "app/frontend_assets.h"
#include "app/icons.h"

namespace orvela::app {

namespace {

struct Facility {
  const char* name;
  std::vector<const char*> commands;
};

// The commands the pages may call, by facility. Of the window facility only close, hide, show,
// set_focus, set_size, start_dragging, minimize, maximize, unmaximize, toggle_maximize and
// internal_toggle_maximize change a window; the rest only read.
const std::vector<Facility>& permitted() {
  static const std::vector<Facility> kPermitted = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
        "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
        "set_focus", "set_size", "show", "start_dragging", "theme", "title", "toggle_maximize",
        "unmaximize"}},
  };
  return kPermitted;
}

// Settings that the three windows share: created at start, focused and focusable, maximizable,
// minimizable and closable, neither full screen nor maximized, no native frame, file drops handled
// by the shell, the web view's zoom keys off.
platform::WindowConfig window(const char* label, const char* page, const char* title, double width,
                              double height) {
  platform::WindowConfig w;
  w.label = label;
  w.url = page;
  w.title = title;
  w.width = width;
  w.height = height;
  w.decorations = false;
  w.focus = true;
  w.focusable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.maximized = false;
  w.fullscreen = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.drag_drop = true;
  w.zoom_hotkeys = false;
  return w;
}

}  // namespace

std::vector<std::string> capability() {
  std::vector<std::string> out;
  for (const Facility& f : permitted()) {
    for (const char* command : f.commands) out.push_back(std::string(f.name) + "|" + command);
  }
  return out;
}

platform::AppContext PackagedContext::build_context() {
  platform::AppContext c;
  c.package = {kProductName, kVersion, kIdentifier};

  platform::WindowConfig main = window("main", "index.html", kProductName, 1000, 720);
  main.min_width = 800;
  main.min_height = 600;
  main.center = true;
  main.resizable = true;
  main.visible = false;
  main.transparent = false;
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.shadow = true;
  main.background_color = platform::Rgba{0xF7, 0xF4, 0xED, 0xFF};
  c.windows.push_back(std::move(main));

  platform::WindowConfig splash = window("splash", "splash.html", kProductName, 300, 380);
  splash.center = true;
  splash.resizable = false;
  splash.visible = true;
  splash.transparent = true;
  splash.always_on_top = true;
  splash.skip_taskbar = true;
  splash.shadow = false;
  c.windows.push_back(std::move(splash));

  // Not centred and without a position: the recording commands place the pill.
  platform::WindowConfig recorder = window("recorder", "recorder.html", "", 720, 100);
  recorder.center = false;
  recorder.resizable = false;
  recorder.visible = false;
  recorder.transparent = true;
  recorder.always_on_top = true;
  recorder.skip_taskbar = true;
  recorder.shadow = false;
  c.windows.push_back(std::move(recorder));

  c.default_window_icon = draw_app_icon(false);
  c.updater.endpoints = {kUpdateEndpoint};
  c.updater.pubkey = kUpdatePublicKey;
  c.csp = kContentSecurityPolicy;

  if (pages_) {
    EmbeddedFrontEnd front_end = embedded_front_end();
    c.assets = std::move(front_end.assets);
    c.script_hashes = std::move(front_end.script_hashes);
    c.inline_script_hashes = std::move(front_end.inline_script_hashes);
  }
  c.capability = capability();
  return c;
}

}  // namespace orvela::app
