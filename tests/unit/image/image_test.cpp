#include "base/image/image.h"
#include "base/image/resize_paths.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>

#include <jpeglib.h>

#include "support/progressive_jpeg.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace orvela::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A deterministic picture with smooth gradients and some detail, alpha given.
Image pattern(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  Image img = Image::blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = static_cast<std::uint8_t>((x + y) * 255 / (w + h));
      p[3] = alpha;
    }
  }
  return img;
}

// A picture where every byte differs from its neighbours (for exact comparisons).
Image noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Image img = Image::blank(w, h);
  std::uint32_t s = seed;
  for (auto& b : img.pixels) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return img;
}

int max_diff(const Image& a, const Image& b) {
  int m = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) m = std::max(m, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return m;
}

// ---- crop and drawing ----

struct CropCase {
  const char* name;
  Rect rect;
  Rect expected;  // after clamping to a 10 x 8 image
};

TEST(ImageCrop, ClampsTheRectangleToTheImage) {
  const CropCase cases[] = {
      {"inside", {2, 3, 4, 2}, {2, 3, 4, 2}},
      {"whole", {0, 0, 10, 8}, {0, 0, 10, 8}},
      {"past right and bottom", {7, 6, 10, 10}, {7, 6, 3, 2}},
      {"before left and top", {-3, -2, 5, 4}, {0, 0, 2, 2}},
      {"covers everything", {-5, -5, 100, 100}, {0, 0, 10, 8}},
      {"entirely right", {10, 0, 4, 4}, {10, 0, 0, 0}},
      {"entirely above", {0, -9, 4, 4}, {0, 0, 0, 0}},
      {"zero size", {3, 3, 0, 5}, {3, 3, 0, 0}},
      {"negative size", {3, 3, -2, 5}, {3, 3, 0, 0}},
  };
  const Image img = noise(10, 8, 1);
  for (const CropCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect r = clamp_rect(c.rect, 10, 8);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
    const Image part = crop(img, c.rect);
    ASSERT_EQ(part.width, c.expected.width);
    ASSERT_EQ(part.height, c.expected.height);
    ASSERT_EQ(part.pixels.size(), std::size_t(part.width) * part.height * 4);
    for (std::uint32_t y = 0; y < part.height; ++y) {
      for (std::uint32_t x = 0; x < part.width; ++x) {
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(part.at(x, y)[k], img.at(std::uint32_t(r.x) + x, std::uint32_t(r.y) + y)[k]);
        }
      }
    }
  }
}

TEST(ImageDraw, OpaqueSourceReplacesAndIsCutAtTheEdges) {
  Image dst = noise(6, 5, 2);
  const Image before = dst;
  Image src = Image::blank(3, 3);
  for (std::size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = (i % 4 == 3) ? 255 : 7;
  draw_over(dst, src, 4, -1);  // covers x 4..5, y 0..1
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      const bool covered = x >= 4 && y <= 1;
      for (int k = 0; k < 4; ++k) {
        const std::uint8_t want = covered ? (k == 3 ? 255 : 7) : before.at(x, y)[k];
        ASSERT_EQ(dst.at(x, y)[k], want) << x << "," << y << "," << k;
      }
    }
  }
}

// ---- JPEG ----

// The components and sampling factors of the first baseline frame header: {count, Y h, Y v, Cb h, Cb v}.
std::vector<int> jpeg_sampling(const Bytes& data) {
  for (std::size_t i = 0; i + 10 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xC0) {
      const int n = data[i + 9];
      std::vector<int> out{n};
      for (int c = 0; c < n && c < 2; ++c) {
        const std::uint8_t f = data[i + 11 + std::size_t(c) * 3];
        out.push_back(f >> 4);
        out.push_back(f & 15);
      }
      return out;
    }
  }
  return {};
}

TEST(ImageJpeg, RoundTripIsCloseAndOpaqueWithColourSubsampled) {
  const Image img = pattern(64, 48, 128);  // alpha is dropped by the encoder
  auto enc = encode_jpeg(img, 75);
  ASSERT_TRUE(enc.ok()) << enc.error();
  EXPECT_EQ(jpeg_sampling(*enc), (std::vector<int>{3, 2, 2, 1, 1}));
  auto dec = decode_jpeg(*enc, DecodeLimits{});
  ASSERT_TRUE(dec.ok()) << dec.error();
  ASSERT_EQ(dec->width, 64u);
  ASSERT_EQ(dec->height, 48u);
  double total = 0;
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    if (i % 4 == 3) {
      ASSERT_EQ(dec->pixels[i], 255);
    } else {
      total += std::abs(int(img.pixels[i]) - int(dec->pixels[i]));
    }
  }
  EXPECT_LT(total / (64.0 * 48 * 3), 6.0);
}

TEST(ImageJpeg, HigherQualityIsCloserAndLarger) {
  const Image img = noise(32, 32, 3);
  auto low = encode_jpeg(img, 20);
  auto high = encode_jpeg(img, 95);
  ASSERT_TRUE(low.ok() && high.ok());
  EXPECT_LT(low->size(), high->size());
  auto dl = decode_jpeg(*low, DecodeLimits{});
  auto dh = decode_jpeg(*high, DecodeLimits{});
  ASSERT_TRUE(dl.ok() && dh.ok());
  double el = 0, eh = 0;
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    el += std::abs(int(img.pixels[i]) - int(dl->pixels[i]));
    eh += std::abs(int(img.pixels[i]) - int(dh->pixels[i]));
  }
  EXPECT_LT(eh, el);
}

TEST(ImageJpeg, BadArgumentsAreRefused) {
  EXPECT_FALSE(encode_jpeg(pattern(4, 4), 0).ok());
  EXPECT_FALSE(encode_jpeg(pattern(4, 4), 101).ok());
  EXPECT_FALSE(encode_jpeg(Image{}, 75).ok());
  Image bad = pattern(4, 4);
  bad.pixels.resize(10);
  EXPECT_FALSE(encode_jpeg(bad, 75).ok());
}

TEST(ImageJpeg, DamagedAndTruncatedDataAreErrors) {
  auto enc = encode_jpeg(noise(64, 64, 4), 75);
  ASSERT_TRUE(enc.ok());
  const Bytes& good = *enc;
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"not a JPEG", Bytes{'h', 'e', 'l', 'l', 'o', 0, 1, 2, 3}});
  cases.push_back({"only the start marker", Bytes(good.begin(), good.begin() + 2)});
  cases.push_back({"cut in the header", Bytes(good.begin(), good.begin() + 100)});
  cases.push_back({"cut in the data", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2))});
  cases.push_back({"end marker missing", Bytes(good.begin(), good.end() - 2)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dec = decode_jpeg(c.data, DecodeLimits{});
    ASSERT_FALSE(dec.ok());
    EXPECT_NE(dec.error().find("JPEG"), std::string::npos) << dec.error();
  }
}

TEST(ImageJpeg, IsJpegLooksAtTheStartAndTheHeaderOnly) {
  auto jpeg = encode_jpeg(noise(64, 64, 4), 75);
  auto png = encode_png(noise(8, 8, 4));
  ASSERT_TRUE(jpeg.ok() && png.ok());
  const Bytes& good = *jpeg;
  const struct {
    const char* name;
    Bytes data;
    bool jpeg;
  } cases[] = {
      {"a JPEG", good, true},
      {"cut in the data (the header is whole)", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), true},
      {"empty", {}, false},
      {"a PNG", *png, false},
      {"text", Bytes{'-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N'}, false},
      {"only the start marker", Bytes(good.begin(), good.begin() + 3), false},
      {"cut in the header", Bytes(good.begin(), good.begin() + 100), false},
      {"start marker then noise", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 0xFB, 0xEF}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_jpeg(c.data), c.jpeg) << c.name;
}

// A one-component (grey) JPEG written with libjpeg directly.
Bytes grey_jpeg(std::uint32_t w, std::uint32_t h, const Bytes& grey) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(grey.data() + std::size_t(c.next_scanline) * w);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

TEST(ImageJpeg, GreyJpegBecomesOpaqueRgba) {
  Bytes grey(16 * 8, 0);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t(i % 16 < 8 ? 60 : 180);
  auto dec = decode_jpeg(grey_jpeg(16, 8, grey), DecodeLimits{});
  ASSERT_TRUE(dec.ok()) << dec.error();
  ASSERT_EQ(dec->width, 16u);
  ASSERT_EQ(dec->height, 8u);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* p = dec->pixels.data() + i * 4;
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[0], p[2]);
    EXPECT_EQ(p[3], 255);
    EXPECT_LE(std::abs(int(p[0]) - int(grey[i])), 3) << i;
  }
}

// Sets the height and width of the first baseline frame header.
void patch_jpeg_size(Bytes& data, std::uint16_t w, std::uint16_t h) {
  for (std::size_t i = 0; i + 9 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xC0) {
      data[i + 5] = std::uint8_t(h >> 8);
      data[i + 6] = std::uint8_t(h);
      data[i + 7] = std::uint8_t(w >> 8);
      data[i + 8] = std::uint8_t(w);
      return;
    }
  }
  FAIL() << "no frame header";
}

TEST(ImageJpeg, SizeBoundsAreCheckedBeforeDecoding) {
  auto enc = encode_jpeg(pattern(100, 50), 75);
  ASSERT_TRUE(enc.ok());
  struct Case {
    const char* name;
    DecodeLimits limits;
    bool ok;
  };
  const Case cases[] = {
      {"exact", {100, 50, 5000}, true},
      {"too wide", {99, 50, 5000}, false},
      {"too high", {100, 49, 5000}, false},
      {"too many pixels", {100, 50, 4999}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dec = decode_jpeg(*enc, c.limits);
    EXPECT_EQ(dec.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(dec.error(), "JPEG image too large: 100x50");
    }
  }
  // A header claiming 60000 x 60000 (14 GB of pixels) is refused without allocating them.
  Bytes huge = *enc;
  patch_jpeg_size(huge, 60000, 60000);
  auto dec = decode_jpeg(huge, DecodeLimits{});
  ASSERT_FALSE(dec.ok());
  EXPECT_EQ(dec.error(), "JPEG image too large: 60000x60000");
}

struct ProgressiveCase {
  const char* name;
  std::uint32_t size;  // width and height
  orvela::test::ScanOrder order;
  std::size_t extra;   // more copies of the last scan
  bool metadata = false;  // an application segment full of bytes that look like scan headers
};

Bytes progressive_file(const ProgressiveCase& c) {
  Bytes file = orvela::test::with_last_scan_repeated(orvela::test::progressive_jpeg(c.size, c.size, c.order), c.extra);
  if (c.metadata && file.size() > 2) {
    Bytes segment{0xFF, 0xEF, 0xEA, 0x62};  // APP15 of 60002 bytes, its length included
    for (int i = 0; i < 30000; ++i) {
      segment.push_back(0xFF);
      segment.push_back(0xDA);
    }
    file.insert(file.begin() + 2, segment.begin(), segment.end());
  }
  return file;
}

TEST(ImageJpeg, ProgressiveFilesDecodeWhateverTheirScanOrder) {
  using orvela::test::ScanOrder;
  const ProgressiveCase cases[] = {
      {"standard progression", 640, ScanOrder::kStandard, 0},
      {"full-precision scans", 640, ScanOrder::kFullLumaLast, 0},
      {"a last scan written a few times over", 640, ScanOrder::kFullLumaLast, 20},
      {"a chroma scan written a few times over", 64, ScanOrder::kFullChromaLast, 200},
      {"metadata that looks like scans", 64, ScanOrder::kStandard, 0, true},
  };
  for (const ProgressiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = progressive_file(c);
    ASSERT_GT(file.size(), 2u);
    auto dec = decode_jpeg(file, DecodeLimits{});
    ASSERT_TRUE(dec.ok()) << dec.error();
    ASSERT_EQ(dec->width, c.size);
    const std::uint8_t* p = dec->at(c.size / 2, c.size / 2);
    EXPECT_NEAR(p[0], 200, 4);
    EXPECT_NEAR(p[1], 180, 4);
    EXPECT_NEAR(p[2], 120, 4);
  }
}

TEST(ImageJpeg, ScansThatAskForUnboundedWorkAreRefusedEarly) {
  // Small files that repeat one cheap scan of a large picture: read whole, they would keep the
  // decoder busy for a long time. Each is refused once its scans exceed what a picture of its
  // size can need; a file with far too many scans before anything is decoded.
  using orvela::test::ScanOrder;
  struct Case {
    ProgressiveCase file;
    const char* error;
  };
  const Case cases[] = {
      {{"a valid scan of the whole picture, again and again", 1024, ScanOrder::kFullLumaLast, 250},
       "JPEG decoding failed: its scans cover each block more than 64 times"},
      {{"more scans than any encoder writes", 512, ScanOrder::kFullChromaLast, 2000},
       "JPEG decoding failed: more than 300 scans"},
      {{"one scan tens of thousands of times", 1024, ScanOrder::kFullLumaLast, 20000},
       "JPEG decoding failed: more than 300 scans"},
      {{"a refinement scan repeated", 512, ScanOrder::kStandard, 100}, "JPEG decoding failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.name);
    const Bytes file = progressive_file(c.file);
    ASSERT_GT(file.size(), 2u);
    auto dec = decode_jpeg(file, DecodeLimits{});
    ASSERT_FALSE(dec.ok());
    EXPECT_EQ(dec.error().rfind(c.error, 0), 0u) << dec.error();
  }
}

// ---- PNG ----

// A screen-like picture: flat panels, a few text-like strokes, a border.
Image screen_like(std::uint32_t w, std::uint32_t h) {
  Image img = Image::blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      const bool panel = y > h / 3;
      const bool stroke = panel && (y % 11) < 7 && (x % 6) < 2 && x > 8 && x + 8 < w;
      const bool border = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
      const std::uint8_t v = stroke ? 30 : border ? 120 : panel ? 245 : 210;
      p[0] = v;
      p[1] = v;
      p[2] = static_cast<std::uint8_t>(panel ? v : 255);
      p[3] = 255;
    }
  }
  return img;
}

// The image data of a PNG (its IDAT chunks joined and inflated): one filter byte and the row's
// bytes for each row.
Bytes png_image_data(const Bytes& png, std::size_t expected) {
  Bytes deflated;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t len = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                            std::size_t(png[at + 2]) << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      deflated.insert(deflated.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
    }
    at += 12 + len;
  }
  Bytes out(expected + 1);
  uLongf out_len = out.size();
  EXPECT_EQ(uncompress(out.data(), &out_len, deflated.data(), deflated.size()), Z_OK);
  out.resize(out_len);
  return out;
}

TEST(ImagePng, RowsTakeOneFastFilterAndStillCompress) {
  struct Case {
    const char* name;
    Image img;
    std::size_t max_bytes;  // the encoded size stays below this
  };
  const Case cases[] = {
      {"flat 80x80", Image::blank(80, 80), 400},
      {"screen-like 80x80", screen_like(80, 80), 2000},
      {"gradient 80x80", pattern(80, 80, 200), 25600 / 2},
      {"noise 37x23", noise(37, 23, 5), 37 * 23 * 4 + 200},
  };
  for (const Case& c : cases) {
    auto enc = encode_png(c.img);
    ASSERT_TRUE(enc.ok()) << c.name;
    EXPECT_LT(enc->size(), c.max_bytes) << c.name;
    const std::size_t row = std::size_t(c.img.width) * 4 + 1;
    const Bytes data = png_image_data(*enc, row * c.img.height);
    ASSERT_EQ(data.size(), row * c.img.height) << c.name;
    for (std::uint32_t y = 0; y < c.img.height; ++y) {
      ASSERT_EQ(data[y * row], 4) << c.name << " row " << y << ": Paeth for every row";
    }
    auto dec = decode_png(*enc, DecodeLimits{});
    ASSERT_TRUE(dec.ok()) << c.name;
    EXPECT_EQ(dec->pixels, c.img.pixels) << c.name;
  }
}

TEST(ImagePng, RoundTripIsExactWithAlpha) {
  for (const Image& img : {noise(37, 23, 5), noise(1, 1, 6), pattern(80, 80, 200), screen_like(80, 80),
                           screen_like(1, 80), screen_like(201, 3)}) {
    auto enc = encode_png(img);
    ASSERT_TRUE(enc.ok()) << enc.error();
    auto dec = decode_png(*enc, DecodeLimits{});
    ASSERT_TRUE(dec.ok()) << dec.error();
    EXPECT_EQ(dec->width, img.width);
    EXPECT_EQ(dec->height, img.height);
    EXPECT_EQ(dec->pixels, img.pixels);
  }
}

// A 3 x 2 PNG of the given layout written by libpng's simplified writer.
Bytes write_png(std::uint32_t format, const Bytes& pixels, const Bytes& colormap = {}) {
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  pi.width = 3;
  pi.height = 2;
  pi.format = format;
  pi.colormap_entries = std::uint32_t(colormap.size() / 4);
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&pi, nullptr, &size, 0, pixels.data(), 0, colormap.empty() ? nullptr : colormap.data()));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&pi, out.data(), &size, 0, pixels.data(), 0, colormap.empty() ? nullptr : colormap.data()));
  out.resize(size);
  return out;
}

TEST(ImagePng, OtherColourTypesBecomeRgba) {
  struct Case {
    const char* name;
    Bytes png;
    Bytes rgba;
  };
  const Case cases[] = {
      {"grey", write_png(PNG_FORMAT_GRAY, {0, 50, 100, 150, 200, 255}),
       {0, 0, 0, 255, 50, 50, 50, 255, 100, 100, 100, 255, 150, 150, 150, 255, 200, 200, 200, 255, 255, 255, 255, 255}},
      {"grey and alpha", write_png(PNG_FORMAT_GA, {0, 1, 50, 2, 100, 3, 150, 4, 200, 5, 255, 6}),
       {0, 0, 0, 1, 50, 50, 50, 2, 100, 100, 100, 3, 150, 150, 150, 4, 200, 200, 200, 5, 255, 255, 255, 6}},
      {"RGB", write_png(PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}},
      {"palette with transparency", write_png(PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP, {0, 1, 1, 0, 1, 0},
                                              {10, 20, 30, 255, 40, 50, 60, 0}),
       {10, 20, 30, 255, 40, 50, 60, 0, 40, 50, 60, 0, 10, 20, 30, 255, 40, 50, 60, 0, 10, 20, 30, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dec = decode_png(c.png, DecodeLimits{});
    ASSERT_TRUE(dec.ok()) << dec.error();
    EXPECT_EQ(dec->width, 3u);
    EXPECT_EQ(dec->height, 2u);
    EXPECT_EQ(dec->pixels, c.rgba);
  }
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

TEST(ImagePng, DamagedAndTruncatedDataAreErrors) {
  auto enc = encode_png(noise(40, 40, 7));
  ASSERT_TRUE(enc.ok());
  const Bytes& good = *enc;
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x55;  // inside the image data: its checksum no longer matches
  Bytes bad_header_crc = good;
  bad_header_crc[29] ^= 1;  // the IHDR chunk's CRC
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}},
      {"signature only", Bytes(good.begin(), good.begin() + 8)},
      {"cut in the header", Bytes(good.begin(), good.begin() + 20)},
      {"cut in the data", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2))},
      {"end chunk missing", Bytes(good.begin(), good.end() - 12)},
      {"flipped data byte", flipped},
      {"bad header checksum", bad_header_crc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dec = decode_png(c.data, DecodeLimits{});
    ASSERT_FALSE(dec.ok());
    EXPECT_NE(dec.error().find("PNG"), std::string::npos) << dec.error();
  }
}

TEST(ImagePng, SizeBoundsAreCheckedBeforeDecoding) {
  auto enc = encode_png(pattern(100, 50));
  ASSERT_TRUE(enc.ok());
  EXPECT_TRUE(decode_png(*enc, DecodeLimits{100, 50, 5000}).ok());
  for (const DecodeLimits& l : {DecodeLimits{99, 50, 5000}, DecodeLimits{100, 49, 5000}, DecodeLimits{100, 50, 4999}}) {
    auto dec = decode_png(*enc, l);
    ASSERT_FALSE(dec.ok());
    EXPECT_EQ(dec.error(), "PNG image too large: 100x50");
  }
  // A valid header claiming 200000 x 200000 and nothing after it.
  Bytes huge(enc->begin(), enc->begin() + 33);  // signature and IHDR chunk
  put_be32(&huge[16], 200000);
  put_be32(&huge[20], 200000);
  put_be32(&huge[29], crc32(&huge[12], 17));
  auto dec = decode_png(huge, DecodeLimits{});
  ASSERT_FALSE(dec.ok());
  EXPECT_EQ(dec.error(), "PNG image too large: 200000x200000");
}

// ---- triangle resize ----

Image row_of(std::initializer_list<std::uint8_t> values) {
  Image img = Image::blank(std::uint32_t(values.size()), 1);
  std::uint32_t x = 0;
  for (std::uint8_t v : values) {
    std::uint8_t* p = img.at(x++, 0);
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  }
  return img;
}

std::vector<int> reds(const Image& img) {
  std::vector<int> out;
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) out.push_back(img.pixels[i]);
  return out;
}

TEST(ImageResize, SmallCasesComputedByHand) {
  struct Case {
    const char* name;
    Image src;
    std::uint32_t w;
    std::vector<int> want;
  };
  // 4 -> 2: s = 2, r = 2. Output 0 (c = 1) takes sources 0, 1, 2 with weights .75, .75, .25;
  // output 1 (c = 3) takes 1, 2, 3 with .25, .75, .75. (7.5 + 15 + 7.5) / 1.75 = 17.14 -> 17;
  // (5 + 22.5 + 30) / 1.75 = 32.86 -> 33.
  // 2 -> 4: s = .5, r = 1. Centres .25, .75, 1.25, 1.75 give weights (.75, 0), (.75, .25),
  // (.25, .75), (0, .75): 0, 50, 150, 200.
  // 3 -> 1: s = 3, r = 3, c = 1.5: weights 2/3, 1, 2/3 -> (60 + 30 + 20) / (7/3) = 47.14 -> 47.
  const Case cases[] = {
      {"4 to 2", row_of({10, 20, 30, 40}), 2, {17, 33}},
      {"2 to 4", row_of({0, 200}), 4, {0, 50, 150, 200}},
      {"3 to 1", row_of({90, 30, 30}), 1, {47}},
      {"1 to 3", row_of({77}), 3, {77, 77, 77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = resize_triangle(c.src, c.w, 1);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ(out->width, c.w);
    ASSERT_EQ(out->height, 1u);
    EXPECT_EQ(reds(*out), c.want);
    for (std::size_t i = 3; i < out->pixels.size(); i += 4) EXPECT_EQ(out->pixels[i], 255);
  }
}

TEST(ImageResize, OnePixelGrowsToAUniformImage) {
  Image one = Image::blank(1, 1);
  const std::uint8_t px[4] = {12, 34, 56, 78};
  std::copy(px, px + 4, one.pixels.begin());
  auto out = resize_triangle(one, 3, 3);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->pixels.size(), 36u);
  for (std::size_t i = 0; i < 36; ++i) EXPECT_EQ(out->pixels[i], px[i % 4]);
}

TEST(ImageResize, SameSizeIsAnExactCopyAndEmptySizesAreErrors) {
  const Image img = noise(13, 9, 8);
  auto out = resize_triangle(img, 13, 9);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->pixels, img.pixels);
  EXPECT_FALSE(resize_triangle(img, 0, 9).ok());
  EXPECT_FALSE(resize_triangle(img, 13, 0).ok());
  EXPECT_FALSE(resize_triangle(Image{}, 4, 4).ok());
}

// The filter written out directly: each output pixel as a double sum over its source rectangle.
std::vector<std::pair<std::int64_t, double>> reference_weights(std::int64_t S, std::int64_t T, std::int64_t i) {
  const double s = double(S) / double(T);
  const double r = std::max(1.0, s);
  const double c = (double(i) + 0.5) * s;
  std::int64_t lo = std::int64_t(std::floor(c - r)), hi = std::int64_t(std::ceil(c + r));
  lo = std::max<std::int64_t>(lo, 0);
  hi = std::min<std::int64_t>(hi, S);
  std::vector<std::pair<std::int64_t, double>> w;
  double sum = 0;
  for (std::int64_t j = lo; j < hi; ++j) {
    const double v = std::max(0.0, 1.0 - std::fabs((double(j) - c + 0.5) / r));
    w.emplace_back(j, v);
    sum += v;
  }
  for (auto& p : w) p.second /= sum;
  return w;
}

// Also gives the unrounded sums, so that a difference can be told apart from a rounding tie.
Image reference_resize(const Image& src, std::uint32_t w, std::uint32_t h, std::vector<double>& sums) {
  Image out = Image::blank(w, h);
  sums.assign(out.pixels.size(), 0.0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto wy = reference_weights(src.height, h, y);
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto wx = reference_weights(src.width, w, x);
      for (int k = 0; k < 4; ++k) {
        double acc = 0;
        for (const auto& [sx, fx] : wx) {
          double col = 0;
          for (const auto& [sy, fy] : wy) col += src.at(std::uint32_t(sx), std::uint32_t(sy))[k] * fy;
          acc += col * fx;
        }
        out.at(x, y)[k] = std::uint8_t(std::lround(std::clamp(acc, 0.0, 255.0)));
        sums[out.offset(x, y) + std::size_t(k)] = acc;
      }
    }
  }
  return out;
}

TEST(ImageResize, MatchesTheDirectDefinition) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{40, 30, 16, 9}, {16, 9, 40, 30}, {33, 7, 5, 21}, {128, 72, 64, 36}, {7, 7, 7, 3}, {1, 5, 9, 1}, {192, 108, 128, 72}};
  std::uint32_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh));
    for (const Image& src : {noise(c.sw, c.sh, seed++), pattern(c.sw, c.sh)}) {
      auto out = resize_triangle(src, c.dw, c.dh);
      ASSERT_TRUE(out.ok());
      std::vector<double> sums;
      const Image ref = reference_resize(src, c.dw, c.dh, sums);
      // 32-bit sums against 64-bit ones: only a value lying at a rounding half may differ, by one.
      for (std::size_t i = 0; i < ref.pixels.size(); ++i) {
        if (out->pixels[i] == ref.pixels[i]) continue;
        EXPECT_EQ(std::abs(int(out->pixels[i]) - int(ref.pixels[i])), 1) << i;
        EXPECT_NEAR(sums[i] - std::floor(sums[i]), 0.5, 1e-3) << i << ": " << sums[i];
      }
    }
  }
}

// The exact bytes the resize gives, pinned: the definition above allows a difference of one at a
// rounding half, but a faster way of computing it must not move any of those either, since the
// same recording must always give the same frame files.
template <class Resize>
void check_pinned_resizes(Resize resize) {
  // 5 x 4 -> 3 x 2, every byte.
  auto small = resize(noise(5, 4, 60), 3, 2);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->pixels, (Bytes{107, 135, 166, 167, 38, 105, 129, 161, 96, 140, 163, 153,
                                  153, 112, 130, 154, 115, 121, 151, 178, 142, 108, 123, 127}));

  // Larger ones by the SipHash-1-3 of their bytes: the recorder's 1.5 shrink, odd ratios both
  // ways, a strong shrink (wide support), single rows and columns, and a full screen.
  struct Case {
    std::uint32_t sw, sh, dw, dh;
    std::uint64_t noise_key, pattern_key;
  };
  const Case cases[] = {
      {192, 108, 128, 72, 0x55b1c1288bf41059ull, 0xfa956586a81e0643ull},
      {97, 61, 40, 23, 0x2b6b0e56245c5960ull, 0xad1284dc2c944a45ull},
      {30, 20, 71, 45, 0x87b55100d53088dcull, 0xf7ed93828fa3a53full},
      {64, 64, 7, 9, 0xc34fc53a458c65b7ull, 0x5fbb2165d2ef2f14ull},
      {1, 9, 13, 4, 0xb55a21afd4bc1818ull, 0x393031d6637ae93aull},
      {23, 1, 5, 3, 0xed0eadabfc012af8ull, 0xd8d5165df3883ec0ull},
      {1920, 1080, 1280, 720, 0xfe4d6598f86b3432ull, 0x6094ba4e59b6efffull},
      // The other sizes the program resizes to: the screen labels' third, a larger screen to the
      // frame size, and the verification thumbnail of a screen region.
      {1920, 1080, 640, 360, 0x68c430c10e7b7f26ull, 0x412630bbb7188bdcull},
      {2560, 1440, 1280, 720, 0x552b7db62e79350full, 0x48d0dae7c9669de8ull},
      {200, 120, 32, 32, 0x89bcdab6c86f2e0eull, 0x0acd0a4f8a44b952ull},
      {1366, 768, 1280, 720, 0xdbec2200afa7922eull, 0x2c40a0f2114eb73full},
  };
  std::uint32_t seed = 61;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh));
    auto from_noise = resize(noise(c.sw, c.sh, seed++), c.dw, c.dh);
    auto from_pattern = resize(pattern(c.sw, c.sh, 200), c.dw, c.dh);
    ASSERT_TRUE(from_noise.ok() && from_pattern.ok());
    EXPECT_EQ(siphash13(0, 0, from_noise->pixels), c.noise_key);
    EXPECT_EQ(siphash13(0, 0, from_pattern->pixels), c.pattern_key);
  }
}

// Every path this processor has (portable, SSE2, AVX2, AVX-512) gives these bytes; resize_triangle takes
// the last of them.
std::string path_name(ResizePath p) {
  switch (p) {
    case ResizePath::kPortable:
      return "portable";
    case ResizePath::kSse2:
      return "SSE2";
    case ResizePath::kAvx2:
      return "AVX2";
    case ResizePath::kAvx512:
      return "AVX-512";
  }
  return "?";
}

TEST(ImageResize, OutputIsPinnedExactlyOnEveryPath) {
  const std::vector<ResizePath> paths = available_resize_paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), ResizePath::kPortable);
  for (const ResizePath path : paths) {
    SCOPED_TRACE(path_name(path));
    check_pinned_resizes([path](const Image& src, std::uint32_t w, std::uint32_t h) {
      return resize_triangle_on(path, src, w, h);
    });
  }
  check_pinned_resizes(resize_triangle);
}

// The resize and the JPEG band by band give the bytes of the one after the other: heights that
// are and are not whole bands, growing, the same size; and the same refusals.
TEST(ImageResize, ResizeEncodeJpegGivesTheBytesOfResizeThenEncode) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
    int quality;
  };
  const Case cases[] = {{1920, 1080, 1280, 720, 75}, {300, 170, 97, 41, 90}, {40, 30, 90, 75, 50},
                        {64, 48, 64, 48, 75},        {50, 50, 7, 1, 75},     {50, 50, 3, 3, 0},
                        {50, 50, 0, 3, 75},          {0, 0, 4, 4, 75},       {10, 10, 70000, 2, 75}};
  std::uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh) + " q" + std::to_string(c.quality));
    const Image src = c.sw ? noise(c.sw, c.sh, seed++) : Image{};
    auto got = resize_encode_jpeg(src, c.dw, c.dh, c.quality);
    auto resized = resize_triangle(src, c.dw, c.dh);
    if (!resized.ok()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), resized.error());
      continue;
    }
    auto want = encode_jpeg(*resized, c.quality);
    ASSERT_EQ(got.ok(), want.ok());
    if (!want.ok()) {
      EXPECT_EQ(got.error(), want.error());
      continue;
    }
    EXPECT_TRUE(*got == *want);
  }
}

// The same colours handed over as blue, green, red and a padding byte of any value give the JPEG
// of the RGBA image byte for byte: the encoder alone, and with the resize (band by band, and the
// same-size way).
TEST(ImageResize, BgrxPixelsGiveTheJpegOfTheSameRgbaPixels) {
  const auto as_bgrx = [](const Image& rgba, std::uint8_t pad_seed) {
    Image out = rgba;
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      std::swap(out.pixels[i], out.pixels[i + 2]);
      out.pixels[i + 3] = static_cast<std::uint8_t>(pad_seed + i * 37);
    }
    return out;
  };
  struct Case {
    std::uint32_t sw, sh, dw, dh;
    int quality;
  };
  const Case cases[] = {{1920, 1080, 1280, 720, 75}, {300, 170, 97, 41, 90}, {64, 48, 64, 48, 75}, {40, 30, 90, 75, 50}};
  std::uint32_t seed = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh));
    const Image rgba = noise(c.sw, c.sh, seed++);
    const Image bgrx = as_bgrx(rgba, static_cast<std::uint8_t>(seed));
    auto want = resize_encode_jpeg(rgba, c.dw, c.dh, c.quality);
    auto got = resize_encode_jpeg(bgrx, c.dw, c.dh, c.quality, ChannelOrder::bgrx);
    ASSERT_TRUE(want.ok()) << want.error();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(*got == *want);

    auto plain_want = encode_jpeg(rgba, c.quality);
    auto plain_got = encode_jpeg_rows(
        bgrx.width, bgrx.height, [&bgrx](std::uint32_t y) { return bgrx.at(0, y); }, c.quality, ChannelOrder::bgrx);
    ASSERT_TRUE(plain_want.ok()) << plain_want.error();
    ASSERT_TRUE(plain_got.ok()) << plain_got.error();
    EXPECT_TRUE(*plain_got == *plain_want);
  }
}

// With a worker the bands are resized on its thread ahead of the encoder: the same bytes as one
// thread alone, for RGBA and BGRX, heights that are and are not whole bands (and of one band, which
// the caller makes alone), odd sizes, growing; and pixels held outside an Image.
TEST(ImageResize, WorkerGivesTheBytesOfOneThread) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
    int quality;
  };
  const Case cases[] = {{1920, 1080, 1280, 720, 75}, {300, 170, 97, 41, 90}, {333, 257, 211, 37, 75},
                        {64, 48, 130, 100, 50},      {50, 50, 7, 17, 75},    {100, 90, 33, 16, 75},
                        {801, 601, 640, 481, 60},    {37, 500, 19, 333, 75}};
  ResizeWorker worker;
  std::uint32_t seed = 90;
  for (const Case& c : cases) {
    for (const ChannelOrder order : {ChannelOrder::rgbx, ChannelOrder::bgrx}) {
      SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                   std::to_string(c.dh) + (order == ChannelOrder::bgrx ? " BGRX" : " RGBA"));
      const Image src = noise(c.sw, c.sh, seed++);
      auto resized = resize_triangle(src, c.dw, c.dh);
      ASSERT_TRUE(resized.ok()) << resized.error();
      auto want = encode_jpeg_rows(
          c.dw, c.dh, [&](std::uint32_t y) { return resized->at(0, y); }, c.quality, order);
      ASSERT_TRUE(want.ok()) << want.error();
      const std::uint64_t calls = worker.calls_served();
      const std::uint64_t bands = worker.bands_resized();
      auto got = resize_encode_jpeg(src, c.dw, c.dh, c.quality, order, &worker);
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_TRUE(*got == *want);
      EXPECT_EQ(worker.calls_served() - calls, c.dh > 16 ? 1u : 0u);
      EXPECT_LE(worker.bands_resized() - bands, (c.dh + 15) / 16);
      // The same pixels in a buffer of their own, seen through a view.
      const std::vector<std::uint8_t> held = src.pixels;
      auto viewed = resize_encode_jpeg(ImageView(c.sw, c.sh, held.data()), c.dw, c.dh, c.quality, order, &worker);
      ASSERT_TRUE(viewed.ok()) << viewed.error();
      EXPECT_TRUE(*viewed == *want);
      auto alone = resize_encode_jpeg(ImageView(c.sw, c.sh, held.data()), c.dw, c.dh, c.quality, order);
      ASSERT_TRUE(alone.ok()) << alone.error();
      EXPECT_TRUE(*alone == *want);
    }
  }
  // What is refused is refused with the plain way's errors; the same size is the plain JPEG.
  const Image small = noise(20, 20, 7);
  EXPECT_EQ(resize_encode_jpeg(small, 0, 3, 75, ChannelOrder::rgbx, &worker).error(),
            resize_triangle(small, 0, 3).error());
  EXPECT_EQ(resize_encode_jpeg(ImageView(), 4, 4, 75, ChannelOrder::rgbx, &worker).error(),
            resize_triangle(Image{}, 4, 4).error());
  EXPECT_EQ(resize_encode_jpeg(small, 30, 30, 0, ChannelOrder::rgbx, &worker).error(),
            encode_jpeg(small, 0).error());
  EXPECT_TRUE(*resize_encode_jpeg(ImageView(small), 20, 20, 75, ChannelOrder::rgbx, &worker) ==
              *encode_jpeg(small, 75));
}

// A worker serves one call at a time: calls from several threads at once each get their own bytes
// (the ones that find it busy work alone). It stops cleanly unused, idle after work, and many times
// over.
TEST(ImageResize, WorkerServesOneCallAtATimeAndStops) {
  for (int i = 0; i < 20; ++i) ResizeWorker unused;
  struct Input {
    Image src;
    std::uint32_t dw, dh;
    Bytes want;
  };
  std::vector<Input> inputs;
  std::uint32_t seed = 120;
  for (const auto& [sw, sh, dw, dh] : {std::array<std::uint32_t, 4>{640, 360, 320, 181},
                                       std::array<std::uint32_t, 4>{200, 300, 150, 77},
                                       std::array<std::uint32_t, 4>{97, 65, 48, 33}}) {
    Input in{noise(sw, sh, seed++), dw, dh, {}};
    in.want = *encode_jpeg(*resize_triangle(in.src, dw, dh), 80);
    inputs.push_back(std::move(in));
  }
  for (int round = 0; round < 3; ++round) {
    ResizeWorker worker;
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (std::size_t t = 0; t < 3; ++t) {
      callers.emplace_back([&, t] {
        for (int n = 0; n < 8; ++n) {
          const Input& in = inputs[(t + static_cast<std::size_t>(n)) % inputs.size()];
          auto got = resize_encode_jpeg(in.src, in.dw, in.dh, 80, ChannelOrder::rgbx, &worker);
          if (!got.ok() || *got != in.want) ++wrong;
        }
      });
    }
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(worker.calls_served(), 0u);
  }
}

// ---- Gaussian blur ----

TEST(ImageBlur, TapsFollowTheNormalDensity) {
  const std::vector<float> taps = gaussian_taps();
  ASSERT_EQ(taps.size(), 77u);
  double sum = 0;
  for (float t : taps) sum += t;
  EXPECT_NEAR(sum, 1.0, 1e-5);
  for (int i = 0; i < 38; ++i) EXPECT_FLOAT_EQ(taps[std::size_t(i)], taps[std::size_t(76 - i)]);
  // The ratio of two taps is exp of the difference of the exponents, whatever the normalisation.
  EXPECT_NEAR(taps[38 + 12] / taps[38], std::exp(-0.5), 1e-6);
  EXPECT_NEAR(taps[0] / taps[38], std::exp(-0.5 * (38.0 / 12) * (38.0 / 12)), 1e-6);
}

Image reference_blur(const Image& src) {
  std::vector<double> taps(77);
  double sum = 0;
  for (int i = 0; i < 77; ++i) {
    const double d = (i - 38) / 12.0;
    taps[std::size_t(i)] = std::exp(-0.5 * d * d) / (std::sqrt(2 * std::numbers::pi) * 12.0);
    sum += taps[std::size_t(i)];
  }
  for (double& t : taps) t /= sum;
  const auto pass = [&](const Image& in, bool rows) {
    Image out = Image::blank(in.width, in.height);
    for (std::int64_t y = 0; y < in.height; ++y) {
      for (std::int64_t x = 0; x < in.width; ++x) {
        for (int k = 0; k < 4; ++k) {
          double acc = 0;
          for (std::int64_t t = 0; t < 77; ++t) {
            std::int64_t sx = x, sy = y;
            if (rows) sx = std::clamp<std::int64_t>(x + t - 38, 0, in.width - 1);
            else sy = std::clamp<std::int64_t>(y + t - 38, 0, in.height - 1);
            acc += in.at(std::uint32_t(sx), std::uint32_t(sy))[k] * taps[std::size_t(t)];
          }
          out.at(std::uint32_t(x), std::uint32_t(y))[k] = std::uint8_t(std::round(acc));
        }
      }
    }
    return out;
  };
  return pass(pass(src, true), false);
}

TEST(ImageBlur, MatchesTheDirectDefinition) {
  for (const Image& src : {noise(23, 9, 20), pattern(90, 50, 255), noise(1, 1, 21), noise(100, 3, 22)}) {
    SCOPED_TRACE(std::to_string(src.width) + "x" + std::to_string(src.height));
    const Image out = gaussian_blur(src);
    const Image ref = reference_blur(src);
    ASSERT_EQ(out.width, src.width);
    ASSERT_EQ(out.height, src.height);
    EXPECT_LE(max_diff(out, ref), 1);
    std::size_t same = 0;
    for (std::size_t i = 0; i < ref.pixels.size(); ++i) same += out.pixels[i] == ref.pixels[i];
    EXPECT_GE(same * 100, ref.pixels.size() * 99);
  }
}

TEST(ImageBlur, UniformImageStaysAndEdgesAreReplicated) {
  Image flat = Image::blank(30, 20);
  for (std::size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = std::uint8_t(i % 4 == 3 ? 255 : 40 + i % 4);
  EXPECT_EQ(gaussian_blur(flat).pixels, flat.pixels);
  // A two-column image: left 0, right 200. With replication both sides weigh the same amount on
  // the boundary; with zero padding the right would come out darker.
  Image two = Image::blank(2, 1);
  two.pixels = {0, 0, 0, 255, 200, 200, 200, 255};
  const Image b = gaussian_blur(two);
  EXPECT_EQ(int(b.pixels[0]) + int(b.pixels[4]), 200);
  EXPECT_EQ(b.pixels[3], 255);
  EXPECT_EQ(b.pixels[7], 255);
}

TEST(ImageBlur, BoxBlurTouchesOnlyTheBoxAndBlursItAlone) {
  const Image frame = noise(60, 40, 30);
  struct Case {
    const char* name;
    Rect box;
  };
  const Case cases[] = {{"inside", {10, 5, 22, 15}}, {"cut at the corner", {50, 30, 220, 50}}, {"outside", {70, 0, 5, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image img = frame;
    blur_box(img, c.box);
    const Rect r = clamp_rect(c.box, 60, 40);
    const Image expect_box = gaussian_blur(crop(frame, r));
    for (std::uint32_t y = 0; y < 40; ++y) {
      for (std::uint32_t x = 0; x < 60; ++x) {
        const bool in = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        for (int k = 0; k < 4; ++k) {
          const std::uint8_t want = in ? expect_box.at(x - std::uint32_t(r.x), y - std::uint32_t(r.y))[k] : frame.at(x, y)[k];
          // Frames are opaque in use; here alpha varies, so the blended result is checked where
          // the blurred alpha is opaque and the untouched area everywhere.
          if (!in || expect_box.at(x - std::uint32_t(r.x), y - std::uint32_t(r.y))[3] == 255) {
            ASSERT_EQ(img.at(x, y)[k], want) << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(ImageBlur, OpaqueBoxIsReplacedByItsBlur) {
  Image frame = pattern(60, 40, 255);
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) frame.pixels[i] = std::uint8_t((i / 4) % 2 ? 255 : 0);
  Image img = frame;
  const Rect box{5, 6, 30, 20};
  blur_box(img, box);
  EXPECT_EQ(crop(img, box).pixels, gaussian_blur(crop(frame, box)).pixels);
  EXPECT_NE(crop(img, box).pixels, crop(frame, box).pixels);
}

// The exact bytes the blur gives on every path, pinned by the SipHash-1-3 of each result: the flag box, boxes
// cut by the frame's edges (shorter than the taps), single rows and columns, and a wide one.
TEST(ImageBlur, OutputIsPinnedExactly) {
  struct Case {
    std::uint32_t w, h;
    std::uint64_t noise_key, pattern_key;
  };
  const Case cases[] = {
      {220, 50, 0x8c7f09d502fa5b36ull, 0xd4ffc562995f956full}, {37, 11, 0x71faa4a9080ba253ull, 0x74dbb9b4cf86f2a4ull}, {1, 1, 0xb8b87ca2e707a1adull, 0x5c9ee2f7cd39bc45ull}, {1, 90, 0x7f482a07c74717e0ull, 0x790506453702f6e2ull},
      {90, 1, 0x39e3d6d7f021b28dull, 0xbb8bf11ce1ed0b1bull},   {5, 3, 0xc48d4ee5953d3d75ull, 0x46fadf07257b5e33ull},   {640, 80, 0xaaceed79b714a5afull, 0x43764b8b6187c9d3ull}, {77, 78, 0xdee07fb91e43b36bull, 0x8ca32954aa705419ull},
  };
  const auto check = [&](auto blur) {
    std::uint32_t seed = 90;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      EXPECT_EQ(siphash13(0, 0, blur(noise(c.w, c.h, seed++)).pixels), c.noise_key);
      EXPECT_EQ(siphash13(0, 0, blur(pattern(c.w, c.h, 200)).pixels), c.pattern_key);
    }
  };
  for (const ResizePath path : available_resize_paths()) {
    SCOPED_TRACE(path_name(path));
    check([path](const Image& src) { return gaussian_blur_on(path, src); });
  }
  check(gaussian_blur);
}

// ---- thumbnail and its key ----

TEST(ImageThumbnail, SizeRuleAndSampledPixels) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  const Case cases[] = {{1280, 720, 213, 120}, {12, 12, 2, 2}, {13, 7, 2, 1}, {5, 5, 1, 1}, {1, 100, 1, 16}, {6, 6, 1, 1}};
  for (const Case& c : cases) {
    const Image t = thumbnail(noise(c.w, c.h, 40));
    EXPECT_EQ(t.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(t.height, c.th) << c.w << "x" << c.h;
  }
  // 12 x 12 -> 2 x 2 samples the centres of the 6 x 6 blocks: (3, 3), (9, 3), (3, 9), (9, 9).
  const Image src = noise(12, 12, 41);
  const Image t = thumbnail(src);
  const std::uint32_t at[4][2] = {{3, 3}, {9, 3}, {3, 9}, {9, 9}};
  for (int n = 0; n < 4; ++n) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t.at(std::uint32_t(n % 2), std::uint32_t(n / 2))[k], src.at(at[n][0], at[n][1])[k]);
  }
}

// Reference values computed with this independent Python implementation of the published
// algorithm, which gives the published SipHash-2-4 vectors for c, d = 2, 4 (key 00 01 .. 0f,
// messages 00 01 .. n-1):
//
//   M = (1 << 64) - 1
//   def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
//   def sip(c, d, k0, k1, m):
//       v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d,
//            k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]
//       def rnd():
//           v[0] = (v[0] + v[1]) & M; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
//           v[2] = (v[2] + v[3]) & M; v[3] = rotl(v[3], 16); v[3] ^= v[2]
//           v[0] = (v[0] + v[3]) & M; v[3] = rotl(v[3], 21); v[3] ^= v[0]
//           v[2] = (v[2] + v[1]) & M; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)
//       n = len(m); b = bytes(m) + bytes(7 - n % 8) + bytes([n & 0xff])
//       for i in range(0, len(b), 8):
//           w = int.from_bytes(b[i:i + 8], 'little'); v[3] ^= w
//           for _ in range(c): rnd()
//           v[0] ^= w
//       v[2] ^= 0xff
//       for _ in range(d): rnd()
//       return v[0] ^ v[1] ^ v[2] ^ v[3]
TEST(ImageSipHash, KnownVectors) {
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  struct Case {
    std::size_t len;
    std::uint64_t sip24, sip13;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ull, 0xabac0158050fc4dcull},  {1, 0x74f839c593dc67fdull, 0xc9f49bf37d57ca93ull},
      {2, 0x0d6c8009d9a94f5aull, 0x82cb9b024dc7d44dull},  {3, 0x85676696d7fb7e2dull, 0x8bf80ab8e7ddf7fbull},
      {7, 0xab0200f58b01d137ull, 0xd3927d989bb11140ull},  {8, 0x93f5f5799a932462ull, 0x369095118d299a8eull},
      {9, 0x9e0082df0ba9e4b0ull, 0x25a48eb36c063de4ull},  {15, 0xa129ca6149be45e5ull, 0xd320d86d2a519956ull},
      {16, 0x3f2acc7f57c29bdbull, 0xcc4fdd1a7d908b66ull}, {63, 0x958a324ceb064572ull, 0x9d199062b7bbb3a8ull},
  };
  for (const Case& c : cases) {
    Bytes m(c.len);
    for (std::size_t i = 0; i < c.len; ++i) m[i] = std::uint8_t(i);
    EXPECT_EQ(siphash24(k0, k1, m), c.sip24) << c.len;
    EXPECT_EQ(siphash13(k0, k1, m), c.sip13) << c.len;
  }
  EXPECT_EQ(siphash13(0, 0, {}), 0xd1fba762150c532cull);
}

TEST(ImageSipHash, ThumbnailKeyCoversTheByteCountAndThePixels) {
  Image one = Image::blank(1, 1);
  one.pixels = {1, 2, 3, 4};
  // sip(1, 3, 0, 0, (4).to_bytes(8, 'little') + bytes([1, 2, 3, 4]))
  EXPECT_EQ(thumbnail_key(one), 0x7229c8d86d1c632full);
  Image other = one;
  other.pixels[3] = 5;
  EXPECT_NE(thumbnail_key(other), thumbnail_key(one));
  // Same bytes in another shape hash alike: the key is over the bytes only.
  const Image a = noise(4, 2, 50);
  Image b = a;
  b.width = 2;
  b.height = 4;
  EXPECT_EQ(thumbnail_key(a), thumbnail_key(b));
}

// ---- grey ----

TEST(ImageGrey, Rec709Luma) {
  struct Case {
    std::uint8_t r, g, b, a;
    std::uint8_t grey;
  };
  const Case cases[] = {
      {0, 0, 0, 255, 0},     {255, 255, 255, 0, 255}, {255, 0, 0, 255, 54},  // 54.213
      {0, 255, 0, 255, 182},                                                   // 182.376
      {0, 0, 255, 9, 18},                                                      // 18.411
      {100, 150, 200, 255, 143},                                               // 21.26 + 107.28 + 14.44 = 142.98
  };
  Image img = Image::blank(std::uint32_t(std::size(cases)), 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::uint8_t* p = img.at(std::uint32_t(i), 0);
    p[0] = cases[i].r;
    p[1] = cases[i].g;
    p[2] = cases[i].b;
    p[3] = cases[i].a;
  }
  const GreyImage g = to_grey(img);
  ASSERT_EQ(g.width, img.width);
  ASSERT_EQ(g.height, 1u);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(g.pixels[i], cases[i].grey) << i;
}

}  // namespace
}  // namespace orvela::image
