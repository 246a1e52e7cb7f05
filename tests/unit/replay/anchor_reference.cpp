// The plain anchor search the tests compare the real one with. It is the tests' yardstick, not code
// under test, and it reads every window of a full screen: this file is compiled optimised and
// without the sanitizers' checks (CMakeLists.txt), or it would take most of the test programs' time.
#include "anchor_reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvela::replay {

AnchorMatch naive_search(const image::GreyImage& s, const image::GreyImage& t, int32_t ex, int32_t ey) {
  const uint32_t tw = t.width;
  const uint32_t th = t.height;
  std::vector<double> tv(t.pixels.begin(), t.pixels.end());
  double m = 0;
  for (double v : tv) m += v;
  m /= static_cast<double>(tv.size());
  double nt = 0;
  for (double& v : tv) {
    v -= m;
    nt += v * v;
  }
  nt = std::sqrt(nt);
  const int32_t xmax = tw > s.width ? 0 : static_cast<int32_t>(s.width - tw);
  const int32_t ymax = th > s.height ? 0 : static_cast<int32_t>(s.height - th);
  const int32_t x_lo = std::max(ex - 350, 0);
  const int32_t x_hi = std::min(std::max(ex + 350, 0), xmax);
  const int32_t y_lo = std::max(ey - 350, 0);
  const int32_t y_hi = std::min(std::max(ey + 350, 0), ymax);
  AnchorMatch best;
  const bool fits = tw <= s.width && th <= s.height;
  auto consider = [&](int32_t px, int32_t py, bool refine) {
    if (!fits) return;
    double mean = 0;
    for (uint32_t r = 0; r < th; ++r) {
      for (uint32_t c = 0; c < tw; ++c) mean += s.pixels[size_t(py + r) * s.width + px + c];
    }
    mean /= static_cast<double>(tw) * th;
    double num = 0;
    double nw = 0;
    for (uint32_t r = 0; r < th; ++r) {
      for (uint32_t c = 0; c < tw; ++c) {
        const double d = s.pixels[size_t(py + r) * s.width + px + c] - mean;
        num += tv[size_t{r} * tw + c] * d;
        nw += d * d;
      }
    }
    nw = std::sqrt(nw);
    if (refine ? !(nw * nt > 1.0) : !(nw > 1.0)) return;
    const double score = num / (nw * nt);
    if (score > best.score) best = {px, py, score};
  };
  if (x_lo < x_hi) {
    for (int32_t px = x_lo; px < x_hi; px += 4) {
      for (int32_t py = y_lo; py < y_hi; py += 4) consider(px, py, false);
    }
  }
  const int32_t bx = best.x;
  const int32_t by = best.y;
  for (int32_t px = std::max(bx - 4, 0); px <= std::min(bx + 4, xmax); ++px) {
    for (int32_t py = std::max(by - 4, 0); py <= std::min(by + 4, ymax); ++py) consider(px, py, true);
  }
  return best;
}

}  // namespace orvela::replay
