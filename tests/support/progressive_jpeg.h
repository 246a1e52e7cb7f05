// Progressive JPEGs written with libjpeg for the tests of the decoder's bounds, and copies of them
// with one scan repeated many times (a small file that asks a decoder for unbounded work).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace orvela::test {

enum class ScanOrder {
  // libjpeg's standard progression (successive approximation: a repeated last scan is a
  // progression error).
  kStandard,
  // A DC scan of all three components, then one full-precision AC scan per component, the
  // luminance last: repeating that last scan gives the same picture, without any warning.
  kFullLumaLast,
  // The same with the first chroma component's AC scan last.
  kFullChromaLast,
};

// A w x h progressive YCbCr JPEG (4:2:0) of one flat colour (200, 180, 120): its AC scans are
// a few bytes each, whatever the size.
inline std::vector<std::uint8_t> progressive_jpeg(std::uint32_t w, std::uint32_t h, ScanOrder order) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      p[0] = 200;
      p[1] = 180;
      p[2] = 120;
    }
  }
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_scan_info full[4];
  if (order == ScanOrder::kStandard) {
    jpeg_simple_progression(&c);
  } else {
    const int last = order == ScanOrder::kFullLumaLast ? 0 : 1;
    const int others[2] = {last == 0 ? 1 : 0, 2};
    full[0] = jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0};
    full[1] = jpeg_scan_info{1, {others[0], 0, 0, 0}, 1, 63, 0, 0};
    full[2] = jpeg_scan_info{1, {others[1], 0, 0, 0}, 1, 63, 0, 0};
    full[3] = jpeg_scan_info{1, {last, 0, 0, 0}, 1, 63, 0, 0};
    c.scan_info = full;
    c.num_scans = 4;
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(c.next_scanline) * w * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The file with its last scan (the marker segments after the scan before it, the scan header and
// its data) written `extra` more times before the end marker. Empty when the file is not laid out
// as expected.
inline std::vector<std::uint8_t> with_last_scan_repeated(const std::vector<std::uint8_t>& jpeg,
                                                         std::size_t extra) {
  const std::size_t n = jpeg.size();
  if (n < 4 || jpeg[n - 2] != 0xFF || jpeg[n - 1] != 0xD9) return {};
  // Walk the segments; remember where the data of each scan ends.
  std::vector<std::size_t> scan_ends;
  std::size_t i = 2;
  while (i + 4 <= n - 2) {
    if (jpeg[i] != 0xFF) return {};
    const std::uint8_t marker = jpeg[i + 1];
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    i += 2 + length;
    if (marker != 0xDA) continue;
    // Entropy-coded data runs up to the next marker that is neither a stuffed byte nor a restart.
    while (i + 1 < n && !(jpeg[i] == 0xFF && jpeg[i + 1] != 0x00 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7))) ++i;
    scan_ends.push_back(i);
  }
  if (scan_ends.size() < 2 || scan_ends.back() != n - 2) return {};
  const std::size_t from = scan_ends[scan_ends.size() - 2];
  const std::size_t to = scan_ends.back();
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(to));
  out.reserve(to + (to - from) * extra + 2);
  for (std::size_t k = 0; k < extra; ++k) out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from), jpeg.begin() + static_cast<std::ptrdiff_t>(to));
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace orvela::test
