// The ways the triangle resize and the Gaussian blur can run on this processor. They give the
// same bytes: each sum is built term by term in the same order with 32-bit float multiplications
// and additions (never fused), only more of them at a time. The tests run every path that the
// processor has.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/image/image.h"

namespace orvela::image {

enum class ResizePath {
  kPortable,  // plain C++, one channel at a time
  kSse2,      // x86-64: one pixel (4 channels) per 128-bit register
  kAvx2,      // x86-64 with AVX2: 8 floats per register
  kAvx512,    // x86-64 with AVX-512 (F, BW, VL): 16 floats per register
};

// The paths this processor can run, the one resize_triangle uses last.
std::vector<ResizePath> available_resize_paths();

// resize_triangle on the given path (AVX-512 falls back to AVX2 and AVX2 to SSE2 where the
// processor lacks them, and all to the portable path off x86-64).
Result<Image> resize_triangle_on(ResizePath path, const Image& img, std::uint32_t width, std::uint32_t height);

// The resize of one image to one size, a band of output rows at a time: rows(out, y0, y1) writes
// rows y0 to y1 - 1, exactly as resize_triangle gives them, one after the other from out (width * 4
// bytes each). The source must be non-empty, the size non-zero and different from the source's,
// and the source's pixels must outlive the object. rows() may run on several threads at once.
class TriangleResize {
 public:
  TriangleResize(ImageView src, std::uint32_t width, std::uint32_t height);
  TriangleResize(ImageView src, std::uint32_t width, std::uint32_t height, ResizePath path);
  ~TriangleResize();
  TriangleResize(const TriangleResize&) = delete;
  TriangleResize& operator=(const TriangleResize&) = delete;

  void rows(std::uint8_t* out, std::uint32_t y0, std::uint32_t y1) const;

 private:
  struct Plan;
  ImageView src_;
  std::unique_ptr<Plan> plan_;
};

// gaussian_blur on the given path (the portable and SSE2 paths are one plain build of the blur;
// the wider ones fall back as the resize's do).
Image gaussian_blur_on(ResizePath path, const Image& img);

}  // namespace orvela::image
