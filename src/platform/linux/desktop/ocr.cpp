// OCR by Tesseract (its C++ API) with a small pool of engines.
//
// An engine costs a few hundred milliseconds and some tens of megabytes to create, so engines are
// created when first needed and kept: each call takes an idle engine or creates one, up to
// kMaxEngines; beyond that a call waits for an engine to come back.
#include <dlfcn.h>
#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {

namespace {

constexpr const char* kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// At most this many engines at once (calls beyond it wait for one).
constexpr size_t kMaxEngines = 4;

// Tesseract keeps coordinates in 16-bit numbers: a side longer than this cannot be recognised.
// The pixel count bounds the memory of one call (an 8K screen is 33 million pixels).
constexpr uint32_t kMaxSide = 32000;
constexpr uint64_t kMaxOcrPixels = 64ull * 1024 * 1024;

// Page segmentation and scale, measured with bench/x11_ocr_bench (a 1280x720 window with 75 words
// of 11-16 px labels in DejaVu Sans, dark and light; one call on one thread of a busy machine):
//
//   mode                    scale 1            scale 1.5          scale 2            scale 3
//   automatic (PSM 3)       79% in 250 ms      -                  99% in 560 ms      100% in 900 ms
//   sparse text (PSM 11)    89% in 245 ms      91% in 580 ms      99% in 545 ms      100% in 755 ms
//
// Tesseract's network is trained on text with an x-height of 20-30 px; a 13 px label has one of
// about 7 px, and read at its own size a fifth of the words come back wrong. Twice the size reads
// all but one (11 px grey on grey) at about twice the time; three times the size buys that one
// word for another 40%. Sparse text takes every label as a line of its own, where the automatic
// mode joins a sidebar item, a form label and the field beside it into one line; on a screen the
// former is what a line of text means. Images of more than kUpscaleMaxPixels (more than a
// 2560x1440 screen, where the desktop is usually scaled up anyway) are read at their own size,
// to keep a call within a few seconds.
constexpr tesseract::PageSegMode kPageSegMode = tesseract::PSM_SPARSE_TEXT;
constexpr int kUpscale = 2;
constexpr uint64_t kUpscaleMaxPixels = 4ull * 1024 * 1024;
// The resolution Tesseract is told (it sizes its noise filters by it): a screen's 96 DPI, times
// the scale.
constexpr int kScreenDpi = 96;

std::atomic<bool> g_logged_missing_data{false};

// Whether the language names are plain: letters, digits, '_' and '-', joined by '+'.
bool plain_language(const std::string& language) {
  if (language.empty() || language.size() > 200) return false;
  bool part_empty = true;
  for (char c : language) {
    if (c == '+') {
      if (part_empty) return false;
      part_empty = true;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
    part_empty = false;
  }
  return !part_empty;
}

// Whether the folder holds a readable regular file "<language>.traineddata" for every language.
bool has_language_data(const std::filesystem::path& folder, const std::string& language) {
  size_t start = 0;
  while (start <= language.size()) {
    size_t end = language.find('+', start);
    if (end == std::string::npos) end = language.size();
    const std::filesystem::path file = folder / (language.substr(start, end - start) + ".traineddata");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    ::close(fd);
    if (!regular) return false;
    start = end + 1;
  }
  return true;
}

// Keeps the recognition on the calling thread. Debian's Tesseract spreads its neural network over
// OpenMP threads (four per call), and OpenMP's threads spin while they wait: on a machine that is
// busy with other work a call took 40 times longer (12 s in place of 0.3 s for a 1280x720 frame),
// and several calls at once would take every core. OMP_THREAD_LIMIT is read once when the library
// is loaded, before any of our code runs; but with no active parallel levels allowed every
// parallel region runs on one thread. The function is looked up at run time: a Tesseract built
// without OpenMP does not bring it.
void keep_on_this_thread() {
  using SetLevels = void (*)(int);
  static const auto set_levels = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels) set_levels(0);
}

struct PixFree {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

// The image in 8-bit grey (alpha is ignored: a capture is opaque).
PixPtr grey_of(const Bitmap& image) {
  PixPtr pix(pixCreate(static_cast<l_int32>(image.width), static_cast<l_int32>(image.height), 8));
  if (!pix) return nullptr;
  const size_t bpp = image.bytes_per_pixel();
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  const uint8_t* src = image.pixels.data();
  for (uint32_t y = 0; y < image.height; ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (uint32_t x = 0; x < image.width; ++x, src += bpp) {
      const uint32_t grey = (src[0] * 77u + src[1] * 150u + src[2] * 29u) >> 8;
      SET_DATA_BYTE(line, x, grey);
    }
  }
  return pix;
}

// The half width of the neighbourhood whose mean tells a pixel's background, in image pixels:
// a few times a label's stroke and about a line of UI text.
constexpr l_int32 kBackgroundHalf = 12;

// Makes every background light. A screen is mostly not text: dark wallpaper and panels lie beside
// light windows, and the engine's one threshold for the whole image (Otsu's) then falls between
// the wallpaper and the windows, which wipes out dark-grey labels on light-grey windows (a frame
// of a small window on a black desktop read as "Ba 1a 6 ie:"). Each pixel whose neighbourhood is
// dark on average is inverted, so light text on a dark panel becomes dark text on a light one and
// the wallpaper turns light; only a few pixels along a window's edge land on the other side.
void light_backgrounds(PIX* pix) {
  const l_int32 w = pixGetWidth(pix);
  const l_int32 h = pixGetHeight(pix);
  if (w <= 2 * kBackgroundHalf + 1 || h <= 2 * kBackgroundHalf + 1) return;
  PixPtr mean(pixBlockconv(pix, kBackgroundHalf, kBackgroundHalf));
  if (!mean) return;
  l_uint32* data = pixGetData(pix);
  const l_uint32* mean_data = pixGetData(mean.get());
  const l_int32 wpl = pixGetWpl(pix);
  const l_int32 mean_wpl = pixGetWpl(mean.get());
  for (l_int32 y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    const l_uint32* mean_line = mean_data + static_cast<size_t>(y) * mean_wpl;
    for (l_int32 x = 0; x < w; ++x) {
      if (GET_DATA_BYTE(mean_line, x) < 128) SET_DATA_BYTE(line, x, 255 - GET_DATA_BYTE(line, x));
    }
  }
}

class TesseractOcr : public Ocr {
 public:
  explicit TesseractOcr(const OcrOptions& options) : language_(options.language) {
    if (!options.tessdata.empty()) {
      folder_ = options.tessdata;
    } else if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
      folder_ = prefix;
    } else {
      folder_ = kDebianTessdata;
    }
  }

  Result<std::vector<OcrWord>> recognize(const Bitmap& image) override {
    if (!image.complete()) return err("the image holds fewer bytes than its size calls for");
    if (image.width == 0 || image.height == 0) return std::vector<OcrWord>{};
    if (image.width > kMaxSide || image.height > kMaxSide ||
        uint64_t{image.width} * image.height > kMaxOcrPixels) {
      return err("the image is too large for OCR (" + std::to_string(image.width) + "x" +
                 std::to_string(image.height) + ")");
    }
    Result<std::unique_ptr<tesseract::TessBaseAPI>> taken = take();
    if (!taken.ok()) return Error{taken.error()};
    std::unique_ptr<tesseract::TessBaseAPI> engine = std::move(taken.value());
    try {
      Result<std::vector<OcrWord>> words = run(*engine, image);
      engine->Clear();
      give_back(std::move(engine));
      return words;
    } catch (const std::exception& e) {
      // An engine that stopped half-way is not used again; its place in the pool is freed.
      engine.reset();
      forget_one();
      return err(std::string("the OCR engine failed: ") + e.what());
    }
  }

 private:
  Result<std::unique_ptr<tesseract::TessBaseAPI>> take() {
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return !idle_.empty() || engines_ < kMaxEngines; });
      if (!idle_.empty()) {
        std::unique_ptr<tesseract::TessBaseAPI> e = std::move(idle_.back());
        idle_.pop_back();
        return e;
      }
      ++engines_;  // this call creates one; the count comes back if that fails
    }
    Result<std::unique_ptr<tesseract::TessBaseAPI>> created = err("");
    try {
      created = create();
    } catch (const std::exception& e) {
      created = err(std::string("the OCR engine could not start: ") + e.what());
    }
    if (!created.ok()) forget_one();
    return created;
  }

  void forget_one() {
    std::lock_guard<std::mutex> lock(mu_);
    --engines_;
    cv_.notify_one();
  }

  void give_back(std::unique_ptr<tesseract::TessBaseAPI> engine) {
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(std::move(engine));
    cv_.notify_one();
  }

  Error missing_data() {
    std::string text = "no OCR language data for " + language_ + " in " + folder_.string();
    log_line_once(g_logged_missing_data, "Orvela: OCR is off: " + text);
    return err(std::move(text));
  }

  Result<std::unique_ptr<tesseract::TessBaseAPI>> create() {
    if (!plain_language(language_) || !has_language_data(folder_, language_)) return missing_data();
    // Tesseract's own messages go nowhere: a failure comes back as our error text.
    const std::vector<std::string> names{"debug_file"};
    const std::vector<std::string> values{"/dev/null"};
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    int rc;
    {
      // Engines are created one at a time: the library's start-up is not meant for several threads.
      std::lock_guard<std::mutex> lock(create_mu_);
      rc = engine->Init(folder_.c_str(), language_.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                        &values, false);
    }
    if (rc != 0) return missing_data();
    engine->SetPageSegMode(kPageSegMode);
    return engine;
  }

  static Result<std::vector<OcrWord>> run(tesseract::TessBaseAPI& engine, const Bitmap& image) {
    PixPtr pix = grey_of(image);
    if (!pix) return err("no memory for the OCR image");
    light_backgrounds(pix.get());
    const int scale = uint64_t{image.width} * image.height <= kUpscaleMaxPixels ? kUpscale : 1;
    if (scale != 1) {
      pix.reset(pixScaleGrayLI(pix.get(), static_cast<l_float32>(scale), static_cast<l_float32>(scale)));
      if (!pix) return err("no memory for the OCR image");
    }
    keep_on_this_thread();
    engine.SetImage(pix.get());
    engine.SetSourceResolution(kScreenDpi * scale);
    if (engine.Recognize(nullptr) != 0) return err("the OCR engine could not read the image");
    std::vector<Line> lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (!it) return std::vector<OcrWord>{};
    const float f = static_cast<float>(scale);
    bool new_line = true;
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) new_line = true;
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      if (!text) continue;
      std::string t(text.get());
      // Tesseract gives an empty or blank word for marks it could not read. Otherwise no word is
      // dropped by its confidence: on the benchmark's frame the words read right had 90-97, but
      // the shapes read as words (4 of 18 icons: "=", "HO", a dash, a run of letters) had 39-95,
      // so no bound drops those without risking real words.
      if (t.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
      if (new_line) lines.emplace_back();
      new_line = false;
      OcrWord w;
      w.text = std::move(t);
      w.x = static_cast<float>(left) / f;
      w.y = static_cast<float>(top) / f;
      w.width = static_cast<float>(right - left) / f;
      w.height = static_cast<float>(bottom - top) / f;
      lines.back().add(std::move(w));
    } while (it->Next(tesseract::RIL_WORD));
    return in_reading_order(std::move(lines));
  }

  // A text line as Tesseract found it, with the box around its words.
  struct Line {
    std::vector<OcrWord> words;
    float left = 0, top = 0, bottom = 0;
    void add(OcrWord w) {
      if (words.empty()) {
        left = w.x;
        top = w.y;
        bottom = w.y + w.height;
      } else {
        left = std::min(left, w.x);
        top = std::min(top, w.y);
        bottom = std::max(bottom, w.y + w.height);
      }
      words.push_back(std::move(w));
    }
    float middle() const { return (top + bottom) / 2; }
  };

  // Tesseract orders the labels of a screen by its blocks, which puts a label a few pixels higher
  // on the right before one on the left. The lines come here row by row from the top, the lines of
  // a row from the left. Taken by their middles from the top, a line joins the row while its middle
  // is above the lowest bottom of the row's lines so far (a label with a descender reaches lower
  // than one without, and a label a few pixels lower still belongs to the row).
  static std::vector<OcrWord> in_reading_order(std::vector<Line> lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.middle() < b.middle(); });
    std::vector<OcrWord> words;
    uint32_t index = 0;
    for (size_t row = 0; row < lines.size();) {
      size_t end = row + 1;
      for (float bottom = lines[row].bottom; end < lines.size() && lines[end].middle() <= bottom; ++end) {
        bottom = std::max(bottom, lines[end].bottom);
      }
      const auto first = lines.begin() + static_cast<std::ptrdiff_t>(row);
      const auto last = lines.begin() + static_cast<std::ptrdiff_t>(end);
      std::stable_sort(first, last, [](const Line& a, const Line& b) { return a.left < b.left; });
      for (; row < end; ++row, ++index) {
        for (OcrWord& w : lines[row].words) {
          w.line = index;
          words.push_back(std::move(w));
        }
      }
    }
    return words;
  }

  const std::string language_;
  std::filesystem::path folder_;
  std::mutex create_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;
  size_t engines_ = 0;
};

}  // namespace

std::shared_ptr<Ocr> make_ocr(const OcrOptions& options) { return std::make_shared<TesseractOcr>(options); }

}  // namespace orvela::platform::x11
