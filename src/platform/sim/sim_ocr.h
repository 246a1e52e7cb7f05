// The simulated OCR: it reads back what the renderer drew.
//
// Each captured frame is remembered with the words it showed, under a small grey fingerprint: the
// mean grey level (Rec. 709 weights) of each cell of a 320×180 grid laid over the image, whatever
// its size (cells of 6×6 pixels on a 1920×1080 screen, 4×4 on a 1280×720 frame). An image handed
// to the OCR is fingerprinted the same way and matched against the remembered frames: the nearest
// one (mean absolute difference per cell, the newest frame on a tie) is taken when it lies within
// a tolerance, so the capture itself, and a resized and JPEG-compressed copy of it (a recorded
// frame), read as the capture's words with their boxes scaled to the image's size. Cells this
// small keep frames apart that differ by one typed character: where two frames differ, the
// difference is many times the noise that resizing and compression add there. An image near no
// remembered frame reads as no words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/bitmap.h"
#include "platform/ocr.h"
#include "platform/sim/sim_render.h"

namespace orvela::platform::sim {

inline constexpr uint32_t kFingerprintColumns = 320;
inline constexpr uint32_t kFingerprintRows = 180;

// Cell grey levels, rounded, row by row (all zero for an empty image).
struct Fingerprint {
  std::vector<uint8_t> cells = std::vector<uint8_t>(size_t{kFingerprintColumns} * kFingerprintRows, 0);
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The fingerprint of an rgb8 or rgba8 image of at least one pixel; every cell takes at least one
// pixel, so images smaller than the grid work too.
Fingerprint fingerprint(const Bitmap& image);

// The mean absolute difference of two fingerprints per cell, in grey levels.
double fingerprint_distance(const Fingerprint& a, const Fingerprint& b);

// The remembered frames, the newest last. Not locked: its owner serialises the calls.
class FrameMemory {
 public:
  static constexpr size_t kCapacity = 256;
  // The largest mean difference per cell, in grey levels, at which an image still counts as a
  // remembered frame.
  static constexpr double kTolerance = 3.0;

  // Remembers a frame; the oldest is forgotten beyond the capacity. A frame equal to the newest
  // one (same size, fingerprint and words) is not remembered twice.
  void remember(const Fingerprint& fp, uint32_t width, uint32_t height, std::vector<RenderedWord> words);

  // The words of the remembered frame that the image is, with boxes scaled to width × height;
  // empty when the image is none of them.
  std::vector<OcrWord> read(const Fingerprint& fp, uint32_t width, uint32_t height) const;

  size_t size() const { return frames_.size(); }

 private:
  struct Frame {
    Fingerprint fp;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<RenderedWord> words;
  };
  std::deque<Frame> frames_;
};

}  // namespace orvela::platform::sim
