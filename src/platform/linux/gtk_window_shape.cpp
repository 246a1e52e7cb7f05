// Transparent windows on a screen without a compositing manager.
//
// A transparent window has the screen's RGBA visual, but only a compositing manager blends it
// with what lies below; without one, every transparent pixel is shown black. Where no compositor
// runs, such a window is therefore given an X shape: the parts of the window where its page draws
// at least half opaque, read from snapshots of the page, again and again while the window is
// shown (the page changes its content and size by itself). Everything else of the window is cut
// away, so the windows below show through and get the clicks there. When a compositor starts, the
// shape goes; when it stops, the shape comes back.
//
// WebKit hands its drawing to the UI process in shared (DMA-BUF or memory) buffers, which GTK
// paints with OpenGL; a shaped window painted that way shows black where its page draws. So on an
// X11 screen that has no compositor when the program starts, WebKit is asked for its older way
// through X11 pixmaps, which paints a shaped window as any other (and serves a compositor that
// starts later just as well; programs started from here inherit the setting). A screen whose
// compositor stops later keeps the shared buffers; its shaped windows are then drawn without
// hardware acceleration, which paints the page as it is when the shape is given (a part that
// the shape gains later may stay black).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gtk_shell_impl.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace orvela::platform::linux_backend {

// WebKit reads this when its first page starts; a value set by the user is kept.
constexpr const char* kNoSharedBuffersEnv = "WEBKIT_DISABLE_DMABUF_RENDERER";

void gtk_detail::choose_page_drawing() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display) &&
      !gdk_screen_is_composited(gdk_display_get_default_screen(display))) {
    ::setenv(kNoSharedBuffersEnv, "1", 0);
  }
#endif
}

namespace {

// How often the shape follows the page while the window is shown without a compositor.
constexpr guint kShapeRefreshMs = 250;
// A pixel of at least this alpha (of 255) belongs to the shape.
constexpr int kOpaqueAlpha = 128;

struct WindowShape {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkScreen* screen = nullptr;
  gulong screen_handler = 0;
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;
  bool snapshot_running = false;
  bool shaped = false;
  cairo_region_t* region = nullptr;  // the shape last given
  // How the page was drawn before the window was first shaped.
  std::optional<WebKitHardwareAccelerationPolicy> accelerated;

  ~WindowShape() {
    stop();
    g_object_unref(cancel);
  }

  void stop() {
    if (timer) g_source_remove(timer);
    timer = 0;
    if (screen_handler) g_signal_handler_disconnect(screen, screen_handler);
    screen_handler = 0;
    g_cancellable_cancel(cancel);
    if (region) cairo_region_destroy(region);
    region = nullptr;
  }

  bool composited() const { return gdk_screen_is_composited(screen); }

  void set_shape(cairo_region_t* r) {
    if (region && r && cairo_region_equal(region, r)) return;

    gtk_widget_shape_combine_region(window, r);
    if (region) cairo_region_destroy(region);
    region = r ? cairo_region_copy(r) : nullptr;
  }

  // Without a compositor the window shows nothing until its page has been looked at.
  void hide_all() {
    cairo_region_t* empty = cairo_region_create();
    set_shape(empty);
    cairo_region_destroy(empty);
  }

  void follow_compositor() {
    if (composited()) {
      if (timer) g_source_remove(timer);
      timer = 0;
      if (shaped) impl->trace("window " + label + " unshaped: the screen is composited");
      shaped = false;
      set_shape(nullptr);
      if (accelerated) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         *accelerated);
      }
      return;
    }
    if (!shaped) impl->trace("window " + label + " shaped to its page: no compositor");
    shaped = true;
    const char* no_shared_buffers = std::getenv(kNoSharedBuffersEnv);
    if (!no_shared_buffers || std::string_view(no_shared_buffers) == "0") {
      WebKitSettings* settings = webkit_web_view_get_settings(view);
      if (!accelerated) accelerated = webkit_settings_get_hardware_acceleration_policy(settings);
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (!region) hide_all();
    if (gtk_widget_get_mapped(window)) {
      refresh();
      if (!timer) timer = g_timeout_add(kShapeRefreshMs, &WindowShape::on_tick, this);
    }
  }

  void refresh() {
    if (snapshot_running || composited() || !gtk_widget_get_mapped(window)) return;

    snapshot_running = true;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, cancel,
                                 &WindowShape::on_snapshot, this);
  }

  static gboolean on_tick(gpointer data) {
    static_cast<WindowShape*>(data)->refresh();
    return G_SOURCE_CONTINUE;
  }

  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (error) g_error_free(error);
      // A cancelled look belongs to a window that is gone; any other failure: the next tick
      // looks again.
      if (!cancelled) static_cast<WindowShape*>(data)->snapshot_running = false;
      return;
    }
    auto* self = static_cast<WindowShape*>(data);
    self->snapshot_running = false;
    if (!g_cancellable_is_cancelled(self->cancel) && self->shaped && !self->composited()) {
      cairo_region_t* r = opaque_region(surface);
      self->set_shape(r);
      cairo_region_destroy(r);
    }
    cairo_surface_destroy(surface);
  }

  // The parts of the snapshot that are at least half opaque, in the window's coordinates.
  static cairo_region_t* opaque_region(cairo_surface_t* snapshot) {
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(snapshot, &sx, &sy);
    cairo_surface_t* image = snapshot;
    if (cairo_surface_get_type(snapshot) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(snapshot) != CAIRO_FORMAT_ARGB32) {
      double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      cairo_t* probe = cairo_create(snapshot);
      cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
      cairo_destroy(probe);
      image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>((x2 - x1) * sx),
                                         static_cast<int>((y2 - y1) * sy));
      cairo_surface_set_device_scale(image, sx, sy);
      cairo_t* cr = cairo_create(image);
      cairo_set_source_surface(cr, snapshot, -x1, -y1);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_destroy(cr);
    } else {
      cairo_surface_reference(image);
    }
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int pixels_wide = cairo_image_surface_get_width(image);
    const int pixels_high = cairo_image_surface_get_height(image);
    if (sx <= 0) sx = 1;
    if (sy <= 0) sy = 1;
    const int width = static_cast<int>(pixels_wide / sx);
    const int height = static_cast<int>(pixels_high / sy);
    std::vector<cairo_rectangle_int_t> runs;
    for (int y = 0; data && y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<int>(y * sy) * stride);
      int start = -1;
      for (int x = 0; x <= width; ++x) {
        const int px = std::min(static_cast<int>(x * sx), pixels_wide - 1);
        const bool opaque = x < width && static_cast<int>(row[px] >> 24) >= kOpaqueAlpha;
        if (opaque && start < 0) start = x;
        if (!opaque && start >= 0) {
          runs.push_back(cairo_rectangle_int_t{start, y, x - start, 1});
          start = -1;
        }
      }
    }
    cairo_surface_destroy(image);
    return cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size()));
  }

  static void on_composited_changed(GdkScreen*, gpointer data) {
    static_cast<WindowShape*>(data)->follow_compositor();
  }

  static void on_realize(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowShape*>(data);
    if (!self->composited()) self->hide_all();
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowShape*>(data)->follow_compositor();
    return FALSE;
  }

  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowShape*>(data);
    if (self->timer) g_source_remove(self->timer);
    self->timer = 0;
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) { static_cast<WindowShape*>(data)->stop(); }
};

}  // namespace

void GtkShell::Impl::follow_page_shape(GtkWidget* window, WebKitWebView* view,
                                       const std::string& label) {
  auto* shape = new WindowShape;
  shape->impl = this;
  shape->label = label;
  shape->window = window;
  shape->view = view;
  shape->screen = gtk_widget_get_screen(window);
  // The shape lives as long as the window object; the window's end stops its work.
  g_object_set_data_full(G_OBJECT(window), "orvela-window-shape", shape,
                         [](gpointer p) { delete static_cast<WindowShape*>(p); });
  shape->screen_handler = g_signal_connect(shape->screen, "composited-changed",
                                           G_CALLBACK(&WindowShape::on_composited_changed), shape);
  g_signal_connect(window, "realize", G_CALLBACK(&WindowShape::on_realize), shape);
  g_signal_connect(window, "map-event", G_CALLBACK(&WindowShape::on_map), shape);
  g_signal_connect(window, "unmap-event", G_CALLBACK(&WindowShape::on_unmap), shape);
  g_signal_connect(window, "destroy", G_CALLBACK(&WindowShape::on_destroy), shape);
}

}  // namespace orvela::platform::linux_backend
