// JPEG through libjpeg-turbo. libjpeg reports a fatal error by calling error_exit, which by
// default ends the process; here it jumps back (setjmp/longjmp) to the call that started the work,
// which turns it into an error text. Only plain C data lives in the frames that a jump leaves.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "base/image/image.h"

namespace orvela::image {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool corrupt;  // a warning that means damaged data was seen
};

void on_error_exit(j_common_ptr cinfo) {
  auto* em = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, em->message);
  std::longjmp(em->jump, 1);
}

void on_emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* em = reinterpret_cast<ErrorManager*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  // Damaged or truncated data is only a warning to libjpeg, which goes on with grey filler.
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_EXTRANEOUS_DATA ||
      code == JWRN_MUST_RESYNC || code == JWRN_HUFF_BAD_CODE || code == JWRN_NOT_SEQUENTIAL ||
      code == JWRN_BOGUS_PROGRESSION) {
    if (!em->corrupt) (*cinfo->err->format_message)(cinfo, em->message);
    em->corrupt = true;
  }
  cinfo->err->num_warnings++;
}

void install(ErrorManager& em) {
  jpeg_std_error(&em.pub);
  em.pub.error_exit = on_error_exit;
  em.pub.emit_message = on_emit_message;
  em.message[0] = '\0';
  em.corrupt = false;
}

// Returns false after a libjpeg error (message in em).
// The libjpeg state lives in the caller's frame, so nothing that changes after setjmp is a local.
bool run_encode(ErrorManager& em, jpeg_compress_struct& cinfo, const Image& img, int quality, unsigned char** out,
                unsigned long* out_size) {
  cinfo.err = &em.pub;
  if (setjmp(em.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBX;  // the fourth byte (alpha) is ignored
  jpeg_set_defaults(&cinfo);            // YCbCr with 4:2:0 subsampling
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.at(0, cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

enum class DecodeOutcome { kOk, kFailed, kTooLarge };

struct DecodeTarget {
  Image* img;
  const DecodeLimits* limits;
  std::uint32_t width;
  std::uint32_t height;
};

DecodeOutcome run_decode(ErrorManager& em, jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> data,
                         DecodeTarget& t) {
  cinfo.err = &em.pub;
  if (setjmp(em.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return DecodeOutcome::kFailed;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  t.width = cinfo.image_width;
  t.height = cinfo.image_height;
  if (t.width > t.limits->max_width || t.height > t.limits->max_height ||
      static_cast<std::uint64_t>(t.width) * t.height > t.limits->max_pixels) {
    jpeg_destroy_decompress(&cinfo);
    return DecodeOutcome::kTooLarge;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != t.width || cinfo.output_height != t.height || cinfo.output_components != 4) {
    std::snprintf(em.message, sizeof em.message, "unexpected output layout");
    jpeg_destroy_decompress(&cinfo);
    return DecodeOutcome::kFailed;
  }
  t.img->width = t.width;
  t.img->height = t.height;
  t.img->pixels.resize(static_cast<std::size_t>(t.width) * t.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = t.img->at(0, cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return DecodeOutcome::kOk;
}

// Reads the header only; false after a libjpeg error.
bool run_read_header(ErrorManager& em, jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> data) {
  cinfo.err = &em.pub;
  if (setjmp(em.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  const int rc = jpeg_read_header(&cinfo, TRUE);
  const bool ok = rc == JPEG_HEADER_OK && cinfo.image_width > 0 && cinfo.image_height > 0;
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

}  // namespace

bool is_jpeg(std::span<const std::uint8_t> data) {
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return false;
  ErrorManager em;
  install(em);
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  return run_read_header(em, cinfo, data) && !em.corrupt;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Image& img, int quality) {
  if (quality < 1 || quality > 100) return err("JPEG quality must be 1 to 100, not " + std::to_string(quality));
  if (img.empty()) return err("Cannot encode an empty image as JPEG");
  if (img.width > JPEG_MAX_DIMENSION || img.height > JPEG_MAX_DIMENSION) {
    return err("Image too large for JPEG: " + std::to_string(img.width) + "x" + std::to_string(img.height));
  }
  if (img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * 4) {
    return err("Image buffer does not match its size");
  }
  ErrorManager em;
  install(em);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  const bool ok = run_encode(em, cinfo, img, quality, &out, &out_size);
  std::vector<std::uint8_t> bytes;
  if (ok && out != nullptr) bytes.assign(out, out + out_size);
  std::free(out);
  if (!ok) return err(std::string("JPEG encoding failed: ") + em.message);
  return bytes;
}

Result<Image> decode_jpeg(std::span<const std::uint8_t> data, const DecodeLimits& limits) {
  if (data.empty()) return err("JPEG decoding failed: no data");
  ErrorManager em;
  install(em);
  Image img;
  DecodeTarget t{&img, &limits, 0, 0};
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  switch (run_decode(em, cinfo, data, t)) {
    case DecodeOutcome::kOk:
      break;
    case DecodeOutcome::kTooLarge:
      return err("JPEG image too large: " + std::to_string(t.width) + "x" + std::to_string(t.height));
    case DecodeOutcome::kFailed:
      return err(std::string("JPEG decoding failed: ") + em.message);
  }
  if (em.corrupt) return err(std::string("JPEG decoding failed: ") + em.message);
  return img;
}

}  // namespace orvela::image
