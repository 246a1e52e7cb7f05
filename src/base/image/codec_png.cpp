// PNG through libpng. libpng reports a fatal error through an error callback that must not return;
// here it keeps the message and jumps back (longjmp) to the call that started the work. The libpng
// structures and the output live in the caller's frame, so the jump leaves no C++ object behind.
#include <csetjmp>
#include <cstring>
#include <string>

#include <png.h>
#include <zlib.h>

#include "base/image/image.h"

namespace orvela::image {

namespace {

struct PngContext {
  std::string message;
  // Reading: the input and how far it has been consumed.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  // Writing: the output.
  std::vector<std::uint8_t>* out = nullptr;
  // Decoding: the bounds, the header's size and the rows of the result.
  const DecodeLimits* limits = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool too_large = false;
  Image* img = nullptr;
  std::vector<png_bytep> rows;
};

void on_error(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  ctx->message = msg != nullptr ? msg : "unknown error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (n > ctx->size - ctx->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, ctx->data + ctx->pos, n);
  ctx->pos += n;
}

void write_bytes(png_structp png, png_bytep in, png_size_t n) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  ctx->out->insert(ctx->out->end(), in, in + n);
}

void flush_bytes(png_structp) {}

bool run_encode(PngContext& ctx, png_structp png, png_infop info, const Image& img) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &ctx, write_bytes, flush_bytes);
  // Fast settings that still suit screen pictures: every row Paeth-filtered (flat areas and
  // straight edges become runs of zeros) and deflate looking for runs only. Several times faster
  // than libpng's defaults (every filter tried on every row, a full match search) for files about
  // a sixth larger.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_compression_strategy(png, Z_RLE);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < img.height; ++y) png_write_row(png, img.at(0, y));
  png_write_end(png, nullptr);
  return true;
}

bool run_decode(PngContext& ctx, png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &ctx, read_bytes);
  png_read_info(png, info);
  ctx.width = png_get_image_width(png, info);
  ctx.height = png_get_image_height(png, info);
  if (ctx.width > ctx.limits->max_width || ctx.height > ctx.limits->max_height ||
      static_cast<std::uint64_t>(ctx.width) * ctx.height > ctx.limits->max_pixels) {
    ctx.too_large = true;
    return false;
  }
  // Every colour type and depth to 8-bit RGBA.
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(ctx.width) * 4) {
    ctx.message = "unexpected output layout";
    return false;
  }
  ctx.img->width = ctx.width;
  ctx.img->height = ctx.height;
  ctx.img->pixels.resize(static_cast<std::size_t>(ctx.width) * ctx.height * 4);
  ctx.rows.resize(ctx.height);
  for (std::uint32_t y = 0; y < ctx.height; ++y) ctx.rows[y] = ctx.img->at(0, y);
  png_read_image(png, ctx.rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const Image& img) {
  if (img.empty()) return err("Cannot encode an empty image as PNG");
  if (img.width > PNG_UINT_31_MAX || img.height > PNG_UINT_31_MAX) return err("Image too large for PNG");
  if (img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * 4) {
    return err("Image buffer does not match its size");
  }
  std::vector<std::uint8_t> out;
  PngContext ctx;
  ctx.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (png == nullptr) return err("PNG encoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return err("PNG encoding failed: out of memory");
  }
  const bool ok = run_encode(ctx, png, info, img);
  png_destroy_write_struct(&png, &info);
  if (!ok) return err("PNG encoding failed: " + ctx.message);
  return out;
}

Result<Image> decode_png(std::span<const std::uint8_t> data, const DecodeLimits& limits) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return err("PNG decoding failed: not a PNG file");
  // The size in the header (IHDR is always the first chunk) is checked before libpng reads on.
  if (data.size() >= 24 && std::memcmp(data.data() + 12, "IHDR", 4) == 0) {
    const auto be32 = [&data](std::size_t at) {
      return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
             std::uint32_t(data[at + 3]);
    };
    const std::uint32_t w = be32(16);
    const std::uint32_t h = be32(20);
    if (w > limits.max_width || h > limits.max_height || static_cast<std::uint64_t>(w) * h > limits.max_pixels) {
      return err("PNG image too large: " + std::to_string(w) + "x" + std::to_string(h));
    }
  }
  Image img;
  PngContext ctx;
  ctx.data = data.data();
  ctx.size = data.size();
  ctx.limits = &limits;
  ctx.img = &img;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (png == nullptr) return err("PNG decoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return err("PNG decoding failed: out of memory");
  }
  // No ancillary chunk may make libpng hold more than this.
  png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
  const bool ok = run_decode(ctx, png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  if (ctx.too_large) {
    return err("PNG image too large: " + std::to_string(ctx.width) + "x" + std::to_string(ctx.height));
  }
  if (!ok) return err("PNG decoding failed: " + ctx.message);
  return img;
}

}  // namespace orvela::image
