#include "app/context.h"

#include "app/icons.h"

namespace orvela::app {

platform::AppContext MinimalContext::build_context() {
  platform::AppContext c;
  c.package = {kProductName, kVersion, kIdentifier};

  platform::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = kProductName;
  main.width = 1000;
  main.height = 720;
  main.min_size = platform::Size{800, 600};
  main.center = true;
  main.visible = false;
  main.decorations = false;
  main.background_color = platform::Rgba{247, 244, 237, 255};
  c.windows.push_back(main);

  platform::WindowConfig splash;
  splash.label = "splash";
  splash.url = "splash.html";
  splash.title = kProductName;
  splash.width = 300;
  splash.height = 380;
  splash.center = true;
  splash.resizable = false;
  splash.decorations = false;
  splash.transparent = true;
  splash.always_on_top = true;
  splash.skip_taskbar = true;
  c.windows.push_back(splash);

  platform::WindowConfig recorder;
  recorder.label = "recorder";
  recorder.url = "recorder.html";
  recorder.title = "";
  recorder.width = 720;
  recorder.height = 100;
  recorder.visible = false;
  recorder.resizable = false;
  recorder.decorations = false;
  recorder.transparent = true;
  recorder.always_on_top = true;
  recorder.skip_taskbar = true;
  recorder.focus = false;
  c.windows.push_back(recorder);

  c.default_window_icon = app_icon(false);
  return c;
}

}  // namespace orvela::app
