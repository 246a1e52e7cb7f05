// The simulated desktop: screen capture (the framebuffer drawn from the model), displays and DPI.
#include "platform/sim/sim_desktop.h"

#include <algorithm>

#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

// ---- Screen capture -----------------------------------------------------------------------------

Result<uint32_t> SimDesktop::monitor_count() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("monitor_count");
  ORVELA_SIM_FAIL(capture);
  return monitor_count_;
}

Found<Bitmap> SimDesktop::capture_first_display() {
  RenderInput input;
  {
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("capture_first_display");
    ORVELA_SIM_FAIL(capture);
    if (monitor_count_ == 0) return kNone;
    input = render_input_locked();
  }
  // Drawn outside the lock: the model may change meanwhile, the frame shows the moment it was
  // taken.
  RenderedFrame frame = render(input);
  const Fingerprint fp = fingerprint(frame.image);
  {
    std::lock_guard<std::mutex> lock(mu_);
    frames_.remember(fp, frame.image.width, frame.image.height, std::move(frame.words));
  }
  return std::move(frame.image);
}

RenderInput SimDesktop::render_input_locked() const {
  RenderInput in;
  in.width = screen_width_;
  in.height = screen_height_;
  in.text_scale = text_scale_;
  for (auto it = z_order_.rbegin(); it != z_order_.rend(); ++it) {
    const Win& w = windows_.at(*it);
    if (!shown(w)) continue;
    RenderWindow rw;
    rw.rect = w.info.rect;
    rw.title = w.info.title;
    rw.foreground = foreground_ == *it;
    for (const Control& c : w.controls) rw.controls.push_back(view_of(w, c));
    in.windows.push_back(std::move(rw));
  }
  return in;
}

Result<int32_t> SimDesktop::dpi() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("dpi");
  ORVELA_SIM_FAIL(capture);
  return dpi_;
}

Rect SimDesktop::virtual_screen() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("virtual_screen");
  if (failure_locked(Facility::capture) || monitor_count_ == 0) return Rect{};
  return Rect{0, 0, static_cast<int32_t>(int64_t{screen_width_} * monitor_count_), static_cast<int32_t>(screen_height_)};
}

void SimDesktop::set_screen_size(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> lock(mu_);
  screen_width_ = width;
  screen_height_ = height;
}

void SimDesktop::set_monitor_count(uint32_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  monitor_count_ = count;
}

void SimDesktop::set_dpi(int32_t dpi) {
  std::lock_guard<std::mutex> lock(mu_);
  dpi_ = dpi;
}

void SimDesktop::set_text_scale(uint32_t scale) {
  std::lock_guard<std::mutex> lock(mu_);
  text_scale_ = std::clamp<uint32_t>(scale, 1, 4);
}

ScreenSpec SimDesktop::screen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ScreenSpec{screen_width_, screen_height_, dpi_, monitor_count_, text_scale_};
}

size_t SimDesktop::remembered_frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_.size();
}

}  // namespace orvela::platform::sim
