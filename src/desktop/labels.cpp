#include "desktop/labels.h"

#include <cmath>
#include <limits>

namespace orvela::desktop {
namespace {

inline constexpr double kLabelReach = 150.0;

// The squared distance with its fraction dropped, as the comparison uses it: held within the
// 64-bit range, not a number as 0 (such a winner is then too far, since its root is no number).
uint64_t whole_squared(double d2) {
  if (std::isnan(d2) || d2 <= 0) return 0;
  if (d2 >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d2);
}

}  // namespace

std::optional<std::string> nearest_label(double x, double y, const std::vector<ScreenLabel>& labels) {
  const ScreenLabel* best = nullptr;
  uint64_t best_whole = 0;
  double best_d2 = 0;
  for (const ScreenLabel& l : labels) {
    const double dx = x - static_cast<double>(l.x);
    const double dy = y - static_cast<double>(l.y);
    const double d2 = dx * dx + dy * dy;
    const uint64_t whole = whole_squared(d2);
    // The first label with the smallest value wins; a later one must be strictly nearer.
    if (best == nullptr || whole < best_whole) {
      best = &l;
      best_whole = whole;
      best_d2 = d2;
    }
  }
  if (best == nullptr || !(std::sqrt(best_d2) < kLabelReach)) return std::nullopt;
  return best->text;
}

}  // namespace orvela::desktop
