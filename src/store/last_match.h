// The background-match slot: the one place in the process where the latest background pattern
// match is kept. The window tracker (recording) hands it to each background match; the pattern
// commands fill it; the application state holds it and its commands read and empty it. It lives
// below those modules so that none of them reaches into another for it.
#pragma once

#include <optional>
#include <string>

#include "base/guarded.h"

namespace orvela::store {

// The result of a background pattern match: the matched pattern's automatic name and its score.
// Never written to disk.
struct LastPatternMatch {
  std::string task;
  float confidence = 0;
};

// Shared and behind its own mutex; empty at start.
using LastMatchSlot = Shared<std::optional<LastPatternMatch>>;

}  // namespace orvela::store
