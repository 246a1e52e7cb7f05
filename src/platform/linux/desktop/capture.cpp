// The monitors and the screen capture of an X11 session: the monitors from RandR (1.5's monitor
// list), the first one captured through an MIT-SHM segment (plain GetImage without the
// extension), the DPI from the X resources (Xft.dpi).
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {
namespace {

// The largest display captured (pixels); a bigger one is refused rather than allocated.
constexpr uint64_t kMaxCapturePixels = uint64_t{16384} * 16384;
// How many shared segments are kept between captures (one per capture running at once).
constexpr size_t kMaxKeptSegments = 2;

struct Monitor {
  Rect rect;
  bool primary = false;
};

// A shared-memory segment the X server writes captures into.
struct Segment {
  xcb_shm_seg_t id = 0;
  uint8_t* data = nullptr;
  size_t size = 0;
};

std::atomic<bool> g_logged_randr{false};
std::atomic<bool> g_logged_shm{false};

// The screen's pixels as RGBA: 32-bit pixels with red, green and blue in the masks the visual
// gives, in the server's byte order.
struct PixelFormat {
  uint32_t red_shift = 16;
  uint32_t green_shift = 8;
  uint32_t blue_shift = 0;
  bool lsb_first = true;
};

// Converts `count` 32-bit pixels to RGBA with alpha 255.
void to_rgba(const uint8_t* src, uint8_t* dst, size_t count, const PixelFormat& f) {
  if (f.lsb_first && f.red_shift == 16 && f.green_shift == 8 && f.blue_shift == 0) {
    // The usual case (bytes B, G, R, X): swap red and blue and set alpha, eight pixels at a time
    // in vector registers (plain SSE2 operations on x86-64).
    using V8 = uint32_t __attribute__((vector_size(32)));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      V8 v;
      std::memcpy(&v, src + i * 4, sizeof v);
      const V8 out = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16) | 0xFF000000u;
      std::memcpy(dst + i * 4, &out, sizeof out);
    }
    for (; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, src + i * 4, 4);
      const uint32_t out = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16) | 0xFF000000u;
      std::memcpy(dst + i * 4, &out, 4);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = src + i * 4;
    const uint32_t v = f.lsb_first ? (uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 |
                                      uint32_t{s[3]} << 24)
                                   : (uint32_t{s[3]} | uint32_t{s[2]} << 8 | uint32_t{s[1]} << 16 |
                                      uint32_t{s[0]} << 24);
    uint8_t* d = dst + i * 4;
    d[0] = static_cast<uint8_t>(v >> f.red_shift);
    d[1] = static_cast<uint8_t>(v >> f.green_shift);
    d[2] = static_cast<uint8_t>(v >> f.blue_shift);
    d[3] = 0xFF;
  }
}

std::optional<uint32_t> shift_of(uint32_t mask) {
  for (uint32_t s : {0u, 8u, 16u, 24u}) {
    if (mask == 0xFFu << s) return s;
  }
  return std::nullopt;
}

class X11Capture final : public ScreenCapture {
 public:
  explicit X11Capture(std::shared_ptr<Connection> conn) : c_(std::move(conn)) {
    xcb_connection_t* x = c_->get();
    if (c_->has_extension(&xcb_randr_id)) {
      auto v = reply(*c_, xcb_randr_query_version_reply, xcb_randr_query_version(x, 1, 5));
      randr_ = v.ok() && (v.value()->major_version > 1 ||
                          (v.value()->major_version == 1 && v.value()->minor_version >= 5));
    }
    if (!randr_) {
      log_line_once(g_logged_randr, "X11 capture: the X server has no RandR 1.5 extension; the whole "
                               "screen counts as one display");
    }
    if (c_->has_extension(&xcb_shm_id)) {
      auto v = reply(*c_, xcb_shm_query_version_reply, xcb_shm_query_version(x));
      shm_ = v.ok();
    }
    if (!shm_) {
      log_line_once(g_logged_shm, "X11 capture: the X server has no MIT-SHM extension; the screen is "
                             "captured through plain GetImage (slower)");
    }
    format_error_ = read_format();
  }

  ~X11Capture() override {
    for (Segment& s : free_) release(s);
  }

  Result<uint32_t> monitor_count() override {
    Result<Layout> l = layout();
    if (!l.ok()) return err(l.error());
    return static_cast<uint32_t>(l.value().monitors.size());
  }

  Found<Bitmap> capture_first_display() override { return capture(false); }

  // The pixels as the server gives them (bgrx8) when they are blue, green, red, padding in memory,
  // the usual 24-bit screen: copied out of the segment as they are. Any other format is rgba8.
  Found<Bitmap> capture_first_display_native() override { return capture(true); }

  // The server's BGRX pixels where it wrote them: in the shared-memory segment (kept out of the
  // free list, so that no other capture writes it, until `use` returns), or in the plain GetImage
  // reply. Any other pixel format goes through the converted Bitmap.
  Found<bool> capture_first_display_view(const BitmapUser& use) override {
    if (!bgrx()) return ScreenCapture::capture_first_display_view(use);
    Found<Rect> r = first_display();
    if (!r.found()) return r.failed() ? Found<bool>(Error{r.error()}) : Found<bool>(kNone);
    if (shm_) {
      Found<bool> seen = view_shm(*r, use);
      if (!seen.failed() || !shm_failed_over()) return seen;
    }
    auto shot = get_image_plain(*r);
    if (!shot.ok()) return err("the screen cannot be captured: " + shot.error());
    const size_t bytes = size_t(r->width()) * size_t(r->height()) * 4;
    const int n = xcb_get_image_data_length(shot.value().get());
    const uint8_t* data = xcb_get_image_data(shot.value().get());
    if (n < 0 || static_cast<size_t>(n) < bytes) {
      // A short reply: the missing pixels zero, as in a Bitmap.
      use(view_of(convert(data, static_cast<size_t>(std::max(n, 0)), *r, true)));
      return true;
    }
    use(BitmapView{static_cast<uint32_t>(r->width()), static_cast<uint32_t>(r->height()), PixelLayout::bgrx8,
                   data, bytes});
    return true;
  }

  Result<int32_t> dpi() override {
    const std::string db =
        c_->property_bytes(c_->root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 64 * 1024);
    if (!c_->alive()) return err(c_->error_text(nullptr));
    size_t pos = 0;
    while (pos < db.size()) {
      size_t end = db.find('\n', pos);
      if (end == std::string::npos) end = db.size();
      std::string_view line(db.data() + pos, end - pos);
      pos = end + 1;
      constexpr std::string_view kKey = "Xft.dpi:";
      if (!line.starts_with(kKey)) continue;
      line.remove_prefix(kKey.size());
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      const std::string value(line.substr(0, std::min<size_t>(line.size(), 32)));
      char* stop = nullptr;
      const double v = std::strtod(value.c_str(), &stop);
      if (stop == value.c_str() || !std::isfinite(v) || v <= 0 || v > 10000) continue;
      return static_cast<int32_t>(std::lround(v));
    }
    return 96;
  }

  Rect virtual_screen() override {
    auto geo = reply(*c_, xcb_get_geometry_reply, xcb_get_geometry(c_->get(), c_->root()));
    if (!geo.ok()) return Rect{};
    return Rect{0, 0, geo.value()->width, geo.value()->height};
  }

 private:
  struct Layout {
    std::vector<Monitor> monitors;
    Rect screen;  // the screen as it is now (RandR may have resized it)
  };

  // The first display, in the native layout when `native` (see capture_first_display_native()).
  Found<Bitmap> capture(bool native) {
    Found<Rect> r = first_display();
    if (!r.found()) return r.failed() ? Found<Bitmap>(Error{r.error()}) : Found<Bitmap>(kNone);
    if (shm_) {
      Found<Bitmap> shot = capture_shm(*r, native);
      if (!shot.failed() || !shm_failed_over()) return shot;
    }
    return capture_plain(*r, native);
  }

  // The part of the first display (the primary monitor, else the first one listed) on the screen.
  Found<Rect> first_display() {
    Result<Layout> l = layout();
    if (!l.ok()) return err(l.error());
    const std::vector<Monitor>& list = l.value().monitors;
    if (list.empty()) return kNone;
    if (!format_error_.empty()) return err(format_error_);
    const auto primary =
        std::find_if(list.begin(), list.end(), [](const Monitor& m) { return m.primary; });
    Rect r = (primary != list.end() ? *primary : list.front()).rect;
    // Only the part on the screen can be read.
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, l.value().screen.right);
    r.bottom = std::min(r.bottom, l.value().screen.bottom);
    if (r.width() <= 0 || r.height() <= 0) return kNone;
    if (uint64_t(r.width()) * uint64_t(r.height()) > kMaxCapturePixels) {
      return err("the display is too large to capture (" + std::to_string(r.width()) + "x" +
                 std::to_string(r.height()) + ")");
    }
    return r;
  }

  // The active monitors, as RandR lists them (without RandR, the screen), and the screen.
  Result<Layout> layout() {
    xcb_connection_t* x = c_->get();
    auto geo_cookie = xcb_get_geometry(x, c_->root());
    xcb_randr_get_monitors_cookie_t mon_cookie{};
    if (randr_) mon_cookie = xcb_randr_get_monitors(x, c_->root(), 1);
    auto geo = reply(*c_, xcb_get_geometry_reply, geo_cookie);
    Result<XPtr<xcb_randr_get_monitors_reply_t>> mons = err("");
    if (randr_) mons = reply(*c_, xcb_randr_get_monitors_reply, mon_cookie);
    if (!geo.ok()) return err("the screen's size cannot be read: " + geo.error());
    Layout out;
    out.screen = Rect{0, 0, geo.value()->width, geo.value()->height};
    if (!randr_) {
      out.monitors.push_back(Monitor{out.screen, true});
      return out;
    }
    if (!mons.ok()) return err("the monitor list cannot be read: " + mons.error());
    constexpr size_t kMaxMonitors = 64;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.value().get());
         it.rem && out.monitors.size() < kMaxMonitors; xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t& m = *it.data;
      if (m.width == 0 || m.height == 0) continue;
      out.monitors.push_back(Monitor{Rect{m.x, m.y, m.x + int32_t{m.width}, m.y + int32_t{m.height}},
                                     m.primary != 0});
    }
    return out;
  }

  // Why the screen's pixels cannot be captured (empty when they can).
  std::string read_format() {
    const xcb_screen_t& s = c_->screen();
    const xcb_setup_t* setup = xcb_get_setup(c_->get());
    if (s.root_depth != 24 && s.root_depth != 32) {
      return "the screen's depth of " + std::to_string(s.root_depth) +
             " bits cannot be captured (only 24 or 32 bits at 32 bits per pixel)";
    }
    uint8_t bpp = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
      if (it.data->depth == s.root_depth) bpp = it.data->bits_per_pixel;
    }
    if (bpp != 32) {
      return "the screen's depth of " + std::to_string(s.root_depth) + " bits at " +
             std::to_string(bpp) + " bits per pixel cannot be captured (only 32 bits per pixel)";
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(&s); d.rem && !visual; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == s.root_visual) {
          visual = v.data;
          break;
        }
      }
    }
    if (!visual) return "the screen's visual is not listed by the X server";
    const auto r = shift_of(visual->red_mask);
    const auto g = shift_of(visual->green_mask);
    const auto b = shift_of(visual->blue_mask);
    if (!r || !g || !b) return "the screen's colour masks cannot be captured (8 bits per colour only)";
    format_ = PixelFormat{*r, *g, *b, setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST};
    return {};
  }

  // Whether the server's pixels are blue, green, red, padding in memory (PixelLayout::bgrx8).
  bool bgrx() const {
    return format_.lsb_first && format_.red_shift == 16 && format_.green_shift == 8 && format_.blue_shift == 0;
  }

  // The bitmap of the server's pixels (bytes of them at `data`): rgba8, or when `native` and the
  // server's order allows, bgrx8 copied as it is. Pixels the server did not give stay zero.
  Bitmap convert(const uint8_t* data, size_t bytes, const Rect& r, bool native) const {
    Bitmap out;
    out.width = static_cast<uint32_t>(r.width());
    out.height = static_cast<uint32_t>(r.height());
    const size_t total = size_t{out.width} * out.height;
    const size_t count = std::min(total, bytes / 4);
    if (native && bgrx()) {
      out.layout = PixelLayout::bgrx8;
      // One pass over the pixels: no zeroing of the buffer first.
      out.pixels.assign(data, data + count * 4);
      out.pixels.resize(total * 4);
      return out;
    }
    out.layout = PixelLayout::rgba8;
    out.pixels.resize(total * 4);
    to_rgba(data, out.pixels.data(), count, format_);
    return out;
  }

  // The server's pixels of the rectangle in a segment taken for them; `fill(segment, bytes the
  // server wrote)` runs before the segment goes back for another capture to fill, also when it
  // throws.
  template <class Fill>
  Status shm_get_image(const Rect& r, Fill&& fill) {
    const size_t bytes = size_t(r.width()) * size_t(r.height()) * 4;
    Result<Segment> seg = take_segment(bytes);
    if (!seg.ok()) return err(seg.error());
    struct GiveBack {
      X11Capture* self;
      Segment s;
      ~GiveBack() { self->give_back(s); }
    } back{this, seg.value()};
    auto shot = reply(*c_, xcb_shm_get_image_reply,
                      xcb_shm_get_image(c_->get(), c_->root(), static_cast<int16_t>(r.left),
                                        static_cast<int16_t>(r.top), static_cast<uint16_t>(r.width()),
                                        static_cast<uint16_t>(r.height()), ~0u,
                                        XCB_IMAGE_FORMAT_Z_PIXMAP, seg.value().id, 0));
    if (!shot.ok()) return err("the screen cannot be captured: " + shot.error());
    fill(seg.value().data, std::min<size_t>(shot.value()->size, bytes));
    return {};
  }

  Found<Bitmap> capture_shm(const Rect& r, bool native) {
    Bitmap out;
    Status s = shm_get_image(r, [&](const uint8_t* data, size_t got) { out = convert(data, got, r, native); });
    if (!s.ok()) return err(s.error());
    return out;
  }

  // The segment's pixels handed to `use` as they lie; pixels the server did not write are zeroed
  // first, as in a Bitmap.
  Found<bool> view_shm(const Rect& r, const BitmapUser& use) {
    const size_t bytes = size_t(r.width()) * size_t(r.height()) * 4;
    Status s = shm_get_image(r, [&](uint8_t* data, size_t got) {
      if (got < bytes) std::memset(data + got, 0, bytes - got);
      use(BitmapView{static_cast<uint32_t>(r.width()), static_cast<uint32_t>(r.height()), PixelLayout::bgrx8, data,
                     bytes});
    });
    if (!s.ok()) return err(s.error());
    return true;
  }

  Result<XPtr<xcb_get_image_reply_t>> get_image_plain(const Rect& r) {
    return reply(*c_, xcb_get_image_reply,
                 xcb_get_image(c_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c_->root(), static_cast<int16_t>(r.left),
                               static_cast<int16_t>(r.top), static_cast<uint16_t>(r.width()),
                               static_cast<uint16_t>(r.height()), ~0u));
  }

  Found<Bitmap> capture_plain(const Rect& r, bool native) {
    auto shot = get_image_plain(r);
    if (!shot.ok()) return err("the screen cannot be captured: " + shot.error());
    const int n = xcb_get_image_data_length(shot.value().get());
    return convert(xcb_get_image_data(shot.value().get()), static_cast<size_t>(std::max(n, 0)), r, native);
  }

  // Whether a failed shared-memory capture turns the facility to plain GetImage for good (the
  // server cannot attach our segments: another machine, or another IPC namespace).
  bool shm_failed_over() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!shm_attach_failed_) return false;
    if (shm_.exchange(false)) {
      log_line_once(g_logged_shm, "X11 capture: the X server cannot attach shared memory; the screen "
                             "is captured through plain GetImage (slower)");
    }
    return true;
  }

  // A segment of at least `bytes`: a kept one, or a new one attached to the server.
  Result<Segment> take_segment(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->size >= bytes) {
          Segment s = *it;
          free_.erase(it);
          return s;
        }
      }
    }
    Segment s;
    s.size = bytes;
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return err(std::string("no shared memory for a capture: ") + std::strerror(errno));
    void* p = ::shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
      const int e = errno;
      ::shmctl(id, IPC_RMID, nullptr);
      return err(std::string("no shared memory for a capture: ") + std::strerror(e));
    }
    s.data = static_cast<uint8_t*>(p);
    s.id = xcb_generate_id(c_->get());
    Status attached = check(*c_, xcb_shm_attach_checked(c_->get(), s.id, static_cast<uint32_t>(id), 0));
    // Once both sides are attached the segment goes when both detach.
    ::shmctl(id, IPC_RMID, nullptr);
    if (!attached.ok()) {
      ::shmdt(s.data);
      std::lock_guard<std::mutex> lock(mu_);
      shm_attach_failed_ = true;
      return err("the X server cannot attach a shared capture segment: " + attached.error());
    }
    return s;
  }

  void give_back(Segment s) {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(s);
    // Keep the largest few.
    std::sort(free_.begin(), free_.end(), [](const Segment& a, const Segment& b) { return a.size > b.size; });
    while (free_.size() > kMaxKeptSegments) {
      release(free_.back());
      free_.pop_back();
    }
  }

  void release(Segment& s) {
    xcb_shm_detach(c_->get(), s.id);
    xcb_flush(c_->get());
    ::shmdt(s.data);
    s.data = nullptr;
  }

  std::shared_ptr<Connection> c_;
  bool randr_ = false;
  std::string format_error_;
  PixelFormat format_;
  std::mutex mu_;
  std::atomic<bool> shm_{false};
  bool shm_attach_failed_ = false;
  std::vector<Segment> free_;
};

}  // namespace

std::shared_ptr<ScreenCapture> make_capture(std::shared_ptr<Connection> conn) {
  if (!conn) return nullptr;
  return std::make_shared<X11Capture>(std::move(conn));
}

}  // namespace orvela::platform::x11
