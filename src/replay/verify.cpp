#include "replay/verify.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/image/image.h"
#include "base/log.h"
#include "replay/log_numbers.h"
#include "replay/run.h"
#include "replay/screen_labels.h"

namespace orvela::replay {

namespace {

constexpr uint32_t kRegionWidth = 200;
constexpr uint32_t kRegionHeight = 120;
constexpr uint32_t kThumbSide = 32;
constexpr double kChangeThreshold = 0.02;

}  // namespace

std::optional<Fingerprint> region_fingerprint(const platform::Platform& p, int32_t x, int32_t y) {
  const std::optional<platform::Bitmap> captured = capture_rgba(p);
  if (!captured) return std::nullopt;
  const platform::Bitmap& bitmap = *captured;
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  if (x0 >= bitmap.width || y0 >= bitmap.height) return std::nullopt;
  const auto cw = static_cast<uint32_t>(std::min<int64_t>(bitmap.width - x0, kRegionWidth));
  const auto ch = static_cast<uint32_t>(std::min<int64_t>(bitmap.height - y0, kRegionHeight));

  // Only the region is copied out of the capture.
  image::Image region = image::Image::blank(cw, ch);
  for (uint32_t r = 0; r < ch; ++r) {
    const size_t from = (static_cast<size_t>(y0 + r) * bitmap.width + static_cast<size_t>(x0)) * 4;
    std::memcpy(region.at(0, r), bitmap.pixels.data() + from, static_cast<size_t>(cw) * 4);
  }
  auto thumb = image::resize_triangle(region, kThumbSide, kThumbSide);
  if (!thumb.ok()) return std::nullopt;
  const image::GreyImage grey = image::to_grey(thumb.value());
  Fingerprint out{};
  if (grey.pixels.size() != out.size()) return std::nullopt;
  std::copy(grey.pixels.begin(), grey.pixels.end(), out.begin());
  return out;
}

bool verify_action_by_pixels(const platform::Platform& p, const std::optional<Fingerprint>& before,
                             int32_t x, int32_t y) {
  if (!before) return true;
  const std::optional<Fingerprint> after =
      region_fingerprint(p, static_cast<int32_t>(std::max<int64_t>(int64_t{x} - 100, INT32_MIN)),
                         static_cast<int32_t>(std::max<int64_t>(int64_t{y} - 60, INT32_MIN)));
  if (!after) return true;
  uint64_t total = 0;
  for (size_t i = 0; i < before->size(); ++i) {
    total += static_cast<uint64_t>(std::abs(int{(*before)[i]} - int{(*after)[i]}));
  }
  const double diff = static_cast<double>(total) / static_cast<double>(before->size()) / 255.0;
  if (diff > kChangeThreshold) {
    log_line("✓ Action Verification: screen changed (diff " + three_decimals(diff) + ") — action took effect");
    return true;
  }
  log_line("⚠️ Action Verification: screen did NOT change (diff " + three_decimals(diff) +
           ") — action may have failed");
  return false;
}

bool same_element(const platform::Element& a, const platform::Element& b) {
  if (a.ref != 0 || b.ref != 0) return a.ref == b.ref;
  return a.control_type == b.control_type && a.automation_id == b.automation_id && a.name == b.name &&
         a.rect == b.rect && a.process_id == b.process_id;
}

bool verify_click_by_focus(const platform::Platform& p, int32_t x, int32_t y, const platform::Element* target) {
  if (!p.accessibility) return false;
  auto focused = p.accessibility->focused_element();
  const platform::Element e = focused.found() ? focused.value() : platform::Element{};
  const bool is_target = focused.found() && target && same_element(e, *target);
  const bool inside =
      focused.found() && e.rect.left <= x && x <= e.rect.right && e.rect.top <= y && y <= e.rect.bottom;
  bool landed = is_target || inside;
  // A toolkit that announces no focus change (GTK 4) leaves the facility's focus where it was:
  // the control clicked is asked whether it has the focus now.
  if (!landed && target && target->ref != 0) {
    const Found<bool> own = p.accessibility->has_focus(target->ref);
    landed = own.found() && own.value();
  }
  if (landed) log_line("✓ State check: click landed — focused control confirms it (no pixel change needed)");
  return landed;
}

}  // namespace orvela::replay
