// JPEG through libjpeg-turbo. libjpeg reports a fatal error by calling error_exit, which by
// default ends the process; here it jumps back (setjmp/longjmp) to the call that started the work,
// which turns it into an error text. Only plain C data lives in the frames that a jump leaves.
//
// A progressive (or multi-scan) file is read whole before the first row comes out, and nothing in
// the format limits how many scans it holds: a small file can repeat a cheap scan of a large
// picture hundreds of thousands of times. The decoder therefore counts, while it reads the scans,
// how many there are and how many coefficient blocks they cover, and gives up past bounds that real
// encoders never come near. The scans are also counted in the bytes before libjpeg starts, so that
// a file with far too many is refused before a coefficient buffer of the picture's size is made.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "base/image/image.h"
#include "base/image/resize_paths.h"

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
  cinfo->err->num_warnings++;
  // Damaged or truncated data is only a warning to libjpeg, which goes on with grey filler. The
  // picture is refused anyway, so the decoding stops here instead of reading the rest.
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_EXTRANEOUS_DATA ||
      code == JWRN_MUST_RESYNC || code == JWRN_HUFF_BAD_CODE || code == JWRN_NOT_SEQUENTIAL ||
      code == JWRN_BOGUS_PROGRESSION) {
    (*cinfo->err->format_message)(cinfo, em->message);
    em->corrupt = true;
    std::longjmp(em->jump, 1);
  }
}

// The bounds on reading the scans of one file (see the top of this file).
inline constexpr int kMaxScans = 300;
// Every block of every component may be covered by this many scans in all.
inline constexpr std::uint64_t kMaxBlockPasses = 64;

// The number of scans in the file's marker structure, counted up to one past `limit`: marker
// segments are skipped by their length, and the entropy-coded data of a scan up to the next marker
// (a 0xFF that is not a stuffed zero, a restart marker or fill). Counts what it finds before the
// structure ends or breaks off; libjpeg judges the rest.
int count_scans(std::span<const std::uint8_t> data, int limit) {
  const std::size_t n = data.size();
  if (n < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  int scans = 0;
  std::size_t i = 2;
  while (i + 1 < n) {
    if (data[i] != 0xFF || data[i + 1] == 0xFF) {  // bytes between markers, fill
      ++i;
      continue;
    }
    const std::uint8_t marker = data[i + 1];
    if (marker == 0xD9) break;  // end of image
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      i += 2;
      continue;
    }
    if (i + 4 > n) break;
    i += 2 + ((std::size_t{data[i + 2]} << 8) | data[i + 3]);
    if (marker != 0xDA) continue;
    if (++scans > limit) break;
    while (i + 1 < n) {
      const auto* ff = static_cast<const std::uint8_t*>(std::memchr(data.data() + i, 0xFF, n - i));
      if (ff == nullptr) return scans;
      i = static_cast<std::size_t>(ff - data.data());
      if (i + 1 >= n) return scans;
      const std::uint8_t next = data[i + 1];
      if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7)) break;  // a marker
      i += next == 0xFF ? 1 : 2;
    }
  }
  return scans;
}

void write_too_many_scans(ErrorManager& em) {
  std::snprintf(em.message, sizeof em.message, "more than %d scans", kMaxScans);
}

// Counts the work of reading the scans: libjpeg calls the monitor before each step of its input,
// and a step reads one row of blocks of the scan's components (or the markers before a scan).
struct ScanBudget {
  jpeg_progress_mgr pub;
  ErrorManager* em;
  bool reading_scans;
  std::uint64_t blocks_left;
};

[[noreturn]] void give_up(ErrorManager* em) { std::longjmp(em->jump, 1); }

void on_progress(j_common_ptr common) {
  auto* budget = reinterpret_cast<ScanBudget*>(common->progress);
  if (!budget->reading_scans) return;  // the rows of the output
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->input_scan_number > kMaxScans) {
    write_too_many_scans(*budget->em);
    give_up(budget->em);
  }
  std::uint64_t row = 0;
  for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    const jpeg_component_info* c = cinfo->cur_comp_info[i];
    if (c != nullptr) row += static_cast<std::uint64_t>(c->width_in_blocks) * std::max(c->v_samp_factor, 1);
  }
  if (row > budget->blocks_left) {
    std::snprintf(budget->em->message, sizeof budget->em->message,
                  "its scans cover each block more than %d times", static_cast<int>(kMaxBlockPasses));
    give_up(budget->em);
  }
  budget->blocks_left -= row;
}

// The block budget of a file whose frame header has been read.
std::uint64_t block_budget(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    blocks += static_cast<std::uint64_t>(c.width_in_blocks) * c.height_in_blocks;
  }
  return std::max<std::uint64_t>(blocks, 1) * kMaxBlockPasses;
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
bool run_encode(ErrorManager& em, jpeg_compress_struct& cinfo, std::uint32_t width, std::uint32_t height,
                const JpegRows& rows, int quality, ChannelOrder order, unsigned char** out,
                unsigned long* out_size) {
  cinfo.err = &em.pub;
  if (setjmp(em.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 4;
  // The fourth byte (alpha, or the screen's padding) is ignored.
  cinfo.in_color_space = order == ChannelOrder::bgrx ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);  // YCbCr with 4:2:0 subsampling
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rows(cinfo.next_scanline));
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
  ScanBudget* budget;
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
  // jpeg_start_decompress reads every scan of a multi-scan file.
  t.budget->blocks_left = block_budget(cinfo);
  t.budget->reading_scans = true;
  cinfo.progress = &t.budget->pub;
  jpeg_start_decompress(&cinfo);
  t.budget->reading_scans = false;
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

namespace {

// What is wrong with encoding a width x height image at this quality ("" when nothing is).
std::string encode_refusal(std::uint32_t width, std::uint32_t height, int quality) {
  if (quality < 1 || quality > 100) return "JPEG quality must be 1 to 100, not " + std::to_string(quality);
  if (width == 0 || height == 0) return "Cannot encode an empty image as JPEG";
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return "Image too large for JPEG: " + std::to_string(width) + "x" + std::to_string(height);
  }
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg_rows(std::uint32_t width, std::uint32_t height, const JpegRows& rows,
                                                   int quality, ChannelOrder order) {
  if (std::string refusal = encode_refusal(width, height, quality); !refusal.empty()) return err(std::move(refusal));
  ErrorManager em;
  install(em);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  const bool ok = run_encode(em, cinfo, width, height, rows, quality, order, &out, &out_size);
  std::vector<std::uint8_t> bytes;
  if (ok && out != nullptr) bytes.assign(out, out + out_size);
  std::free(out);
  if (!ok) return err(std::string("JPEG encoding failed: ") + em.message);
  return bytes;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Image& img, int quality) {
  if (std::string refusal = encode_refusal(img.width, img.height, quality); !refusal.empty()) {
    return err(std::move(refusal));
  }
  if (img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * 4) {
    return err("Image buffer does not match its size");
  }
  return encode_jpeg_rows(img.width, img.height, [&img](std::uint32_t y) { return img.at(0, y); }, quality);
}

// ---- The resize fed to the encoder ----
//
// The encoder takes the rows as the resize gives them, a band of kBand rows (the height of the
// encoder's blocks with 4:2:0 subsampling) at a time: the band is still in the cache when the
// encoder reads it, and the whole resized image is never held. With a worker, its thread resizes
// bands into a ring of kSlots band buffers ahead of the encoder: band k goes to slot k % kSlots once
// the encoder is done with band k - kSlots. Each band is claimed by one thread, in order: the
// worker's thread takes the next one when its slot is free, and the encoder, when the band it needs
// has not been claimed yet (the thread is late: a busy machine, or the start of the frame), makes
// it itself instead of waiting. Each band is resized on its own and the encoder reads them in order,
// so the bytes are those of one thread, and a thread that gets no processor costs nothing but the
// bands it claimed.

namespace {

constexpr std::uint32_t kBand = 16;
constexpr std::uint32_t kSlots = 4;

// One call's work for the worker's thread, shared by the call and the thread. The thread touches
// the call's pixels (resize, slots) only while `working` is set for a band it claimed; once the
// call has taken every band back, the thread may still see the job, but never the pixels.
struct BandJob {
  const TriangleResize* resize = nullptr;
  std::uint8_t* slots = nullptr;  // kSlots bands of band_bytes
  std::size_t band_bytes = 0;
  std::uint32_t height = 0;
  std::uint32_t bands = 0;
  std::atomic<std::uint32_t> next{0};   // the first band no thread has claimed
  std::atomic<std::uint32_t> taken{0};  // bands the encoder is done with
  std::atomic<bool> cancel{false};      // the encoder stopped: no more bands
  std::atomic<bool> working{false};     // the thread is claiming or making a band
  // Per slot, 1 + the band made in it (0: none yet), or kGaveUp: the thread claimed the slot's next
  // band and could not make it.
  static constexpr std::uint32_t kGaveUp = std::numeric_limits<std::uint32_t>::max();
  std::atomic<std::uint32_t> ready[kSlots] = {};

  std::uint8_t* slot(std::uint32_t k) const { return slots + (k % kSlots) * band_bytes; }
  void make(std::uint32_t k) const {
    const std::uint32_t y0 = k * kBand;
    resize->rows(slot(k), y0, std::min(height, y0 + kBand));
  }
};

}  // namespace

struct ResizeWorker::State {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<BandJob> job;  // a job handed over that the thread has not taken up yet
  bool stop = false;
  std::mutex busy;  // held by the call whose job the thread runs
  std::vector<std::uint8_t> slots;  // the band buffers, kept (and only grown) from call to call
  std::atomic<std::uint64_t> calls_served{0};
  std::atomic<std::uint64_t> bands_resized{0};
  std::thread thread;

  void run() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [this] { return stop || job != nullptr; });
      if (job == nullptr) return;  // stopped with no job
      const std::shared_ptr<BandJob> taken_up = std::move(job);
      job = nullptr;
      lock.unlock();
      make_bands(*taken_up);
      lock.lock();
    }
  }

  static void done_working(BandJob& j) {
    j.working.store(false);
    j.working.notify_one();
  }

  void make_bands(BandJob& j) {
    for (;;) {
      const std::uint32_t k = j.next.load();
      if (k >= j.bands || j.cancel.load()) return;
      // Wait for the slot: the encoder is done with band k - kSlots.
      const std::uint32_t t = j.taken.load(std::memory_order_acquire);
      if (t + kSlots <= k) {
        j.taken.wait(t, std::memory_order_acquire);
        continue;
      }
      // Set before the claim: a call that takes every band back and then finds it clear knows that
      // the thread will not touch its pixels.
      j.working.store(true);
      std::uint32_t expected = k;
      if (!j.next.compare_exchange_strong(expected, k + 1)) {  // the encoder took it
        done_working(j);
        continue;
      }
      try {
        j.make(k);
      } catch (...) {
        // No memory for the band's rows: the encoder makes this band and claims the rest itself.
        j.ready[k % kSlots].store(BandJob::kGaveUp, std::memory_order_release);
        j.ready[k % kSlots].notify_one();
        done_working(j);
        return;
      }
      bands_resized.fetch_add(1, std::memory_order_relaxed);
      j.ready[k % kSlots].store(k + 1, std::memory_order_release);
      j.ready[k % kSlots].notify_one();
      done_working(j);
    }
  }
};

ResizeWorker::ResizeWorker() : state_(std::make_unique<State>()) {
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

ResizeWorker::~ResizeWorker() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
  state_->thread.join();
}

std::uint64_t ResizeWorker::calls_served() const { return state_->calls_served.load(); }
std::uint64_t ResizeWorker::bands_resized() const { return state_->bands_resized.load(); }

namespace {

// Band k in its slot, made by the worker's thread or, when that has not claimed it, here.
const std::uint8_t* band_for_encoder(BandJob& job, std::uint32_t k) {
  std::uint32_t expected = k;
  if (job.next.compare_exchange_strong(expected, k + 1)) {
    job.make(k);
    return job.slot(k);
  }
  // Claimed by the thread: wait until it is made, or make it here when the thread gave up on it.
  std::atomic<std::uint32_t>& ready = job.ready[k % kSlots];
  for (std::uint32_t r = ready.load(std::memory_order_acquire); r != k + 1; r = ready.load(std::memory_order_acquire)) {
    if (r == BandJob::kGaveUp) {
      job.make(k);
      break;
    }
    ready.wait(r, std::memory_order_acquire);
  }
  return job.slot(k);
}

// The JPEG of the resize with the bands made on the worker's thread as well (its busy lock held by
// the caller).
Result<std::vector<std::uint8_t>> encode_pipelined(ResizeWorker::State& w, const TriangleResize& resize,
                                                   std::uint32_t width, std::uint32_t height, int quality,
                                                   ChannelOrder order) {
  const std::shared_ptr<BandJob> shared = std::make_shared<BandJob>();
  BandJob& job = *shared;
  job.resize = &resize;
  job.band_bytes = static_cast<std::size_t>(width) * 4 * kBand;
  job.height = height;
  job.bands = (height + kBand - 1) / kBand;
  if (w.slots.size() < job.band_bytes * kSlots) w.slots.resize(job.band_bytes * kSlots);
  job.slots = w.slots.data();
  w.calls_served.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(w.mu);
    w.job = shared;
  }
  w.cv.notify_all();
  // However the encoding ends, every band is taken back from the thread, and the call waits only
  // while the thread is making one: a thread that is waiting, or has not taken the job up (it got
  // no processor), is not waited for.
  struct Finish {
    ResizeWorker::State& w;
    const std::shared_ptr<BandJob>& job;
    ~Finish() {
      job->cancel.store(true);
      job->next.exchange(job->bands);
      job->taken.store(job->bands + kSlots, std::memory_order_release);
      job->taken.notify_one();
      {
        std::lock_guard<std::mutex> lock(w.mu);
        if (w.job == job) w.job = nullptr;
      }
      while (job->working.load()) job->working.wait(true);
    }
  } finish{w, shared};
  std::uint32_t current = job.bands;  // the band the encoder reads, none yet
  const std::uint8_t* band = nullptr;
  return encode_jpeg_rows(
      width, height,
      [&](std::uint32_t y) {
        const std::uint32_t k = y / kBand;
        if (k != current) {
          if (current != job.bands) {
            job.taken.store(current + 1, std::memory_order_release);
            job.taken.notify_one();
          }
          current = k;
          band = band_for_encoder(job, k);
        }
        return band + static_cast<std::size_t>(y - k * kBand) * width * 4;
      },
      quality, order);
}

}  // namespace

Result<std::vector<std::uint8_t>> resize_encode_jpeg(ImageView img, std::uint32_t width, std::uint32_t height,
                                                     int quality, ChannelOrder order, ResizeWorker* worker) {
  // Whatever would be refused, and an image already of the size, go the plain way, which gives
  // the same errors in the same order.
  if (img.empty() || width == 0 || height == 0 || (img.width == width && img.height == height) ||
      !encode_refusal(width, height, quality).empty()) {
    Image copy;
    if (!img.empty()) {
      copy.width = img.width;
      copy.height = img.height;
      copy.pixels.assign(img.pixels, img.pixels + static_cast<std::size_t>(img.width) * img.height * 4);
    }
    Result<Image> frame = resize_triangle(copy, width, height);
    if (!frame.ok()) return err(frame.error());
    if (order == ChannelOrder::rgbx) return encode_jpeg(frame.value(), quality);
    const Image& f = frame.value();
    return encode_jpeg_rows(f.width, f.height, [&f](std::uint32_t y) { return f.at(0, y); }, quality, order);
  }
  const TriangleResize resize(img, width, height);
  if (worker != nullptr && height > kBand) {
    ResizeWorker::State& w = worker->state();
    std::unique_lock<std::mutex> busy(w.busy, std::try_to_lock);
    if (busy.owns_lock()) return encode_pipelined(w, resize, width, height, quality, order);
  }
  std::vector<std::uint8_t> band(static_cast<std::size_t>(width) * 4 * kBand);
  std::uint32_t band_first = 0;
  std::uint32_t band_end = 0;
  return encode_jpeg_rows(
      width, height,
      [&](std::uint32_t y) {
        if (y >= band_end) {
          band_first = y;
          band_end = std::min(height, y + kBand);
          resize.rows(band.data(), band_first, band_end);
        }
        return static_cast<const std::uint8_t*>(band.data() + static_cast<std::size_t>(y - band_first) * width * 4);
      },
      quality, order);
}

Result<std::vector<std::uint8_t>> resize_encode_jpeg(const Image& img, std::uint32_t width, std::uint32_t height,
                                                     int quality, ChannelOrder order, ResizeWorker* worker) {
  return resize_encode_jpeg(ImageView(img), width, height, quality, order, worker);
}

Result<Image> decode_jpeg(std::span<const std::uint8_t> data, const DecodeLimits& limits) {
  if (data.empty()) return err("JPEG decoding failed: no data");
  ErrorManager em;
  install(em);
  if (count_scans(data, kMaxScans) > kMaxScans) {
    write_too_many_scans(em);
    return err(std::string("JPEG decoding failed: ") + em.message);
  }
  Image img;
  ScanBudget budget;
  std::memset(&budget, 0, sizeof budget);
  budget.pub.progress_monitor = on_progress;
  budget.em = &em;
  DecodeTarget t{&img, &limits, &budget, 0, 0};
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
