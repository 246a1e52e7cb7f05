// The words on the screen as a replay run reads them, read again only when the screen changed.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orvela::replay {

// The words of the screen as a run reads them: the first display captured and read by OCR only
// when it changed since the last reading (a fingerprint of all its pixels differs), else the words
// of that reading again. A capture that fails reads nothing and keeps the last reading. One per
// run, shared by its steps; calls may come from any thread.
class ScreenWords {
 public:
  // The words, each a text of ocr_screen_labels (screen_labels.h), in the facility's order; empty
  // when the screen cannot be captured.
  std::vector<std::string> read(const platform::Platform& p);

 private:
  struct Print {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t hash = 0;
    friend bool operator==(const Print&, const Print&) = default;
  };
  static Print print_of(const platform::Bitmap& bitmap);

  std::mutex mu_;
  std::optional<Print> print_;
  std::vector<std::string> words_;
};

}  // namespace orvela::replay
