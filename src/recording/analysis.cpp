#include "recording/analysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/fs.h"
#include "base/image/image.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/text.h"
#include "desktop/labels.h"
#include "desktop/machine.h"
#include "desktop/ocr.h"
#include "platform/platform.h"
#include "recording/bounded_read.h"
#include "recording/event_log.h"
#include "recording/frames.h"
#include "recording/sensitive.h"
#include "recording/steps.h"

namespace orvela::recording {
namespace {

// Distinct frames whose words are kept for one analysis.
inline constexpr size_t kOcrCacheEntries = 200;
// The anchor image cut out around a click: kAnchorSize x kAnchorSize pixels, centred on the click.
inline constexpr uint32_t kAnchorSize = 80;
inline constexpr double kAnchorHalf = 40.0;
inline constexpr const char* kDescriptionsTimedOut =
    "Frame descriptions stopped: the vision model did not answer in time";
inline constexpr const char* kDescriptionsOutOfTime =
    "Frame descriptions stopped: the time set aside for them in this analysis ran out";
// The rewritten log is handed to its file in pieces of about this size.
inline constexpr size_t kRewriteChunk = 256 * 1024;

struct ScreenSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size of the primary screen as the screen-capture facility measures it (kept in the memory
// once measured): click points are in its pixels and frames are that screen resampled.
std::optional<ScreenSize> primary_screen_size_now(const platform::Platform& p, desktop::DesktopMemory& memory) {
  const auto size = desktop::primary_screen_size(p, memory);
  if (!size) return std::nullopt;
  return ScreenSize{size->first, size->second};
}

std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<image::Image> decode_jpeg_bytes(const std::string& bytes) {
  auto frame = image::decode_jpeg(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      kFrameDecodeLimits);
  if (!frame.ok() || frame->empty()) return std::nullopt;
  return std::move(frame.value());
}

// A click of the log as the frame pass needs it.
struct LoggedClick {
  // The time stamp (0 without a usable one) while the log is read; the position of the frame whose
  // time window holds the click once the frame pass has placed it.
  uint64_t key = 0;
  double x = 0.0;
  double y = 0.0;
  uint32_t event = 0;  // the event's position among the events of the log
  bool labelled = false;
  bool on_element = false;  // the tree told the control pressed (named or not)
};

// Every event of a log that fits within kMaxEventLogBytes has a position that fits 32 bits (an
// event takes at least two bytes).
static_assert(kMaxEventLogBytes / 2 < UINT32_MAX);

// What the frame pass needs of the event log, gathered in one reading: the range of the time
// stamps and the clicks. A deque grows without copying what it holds.
struct LogSummary {
  bool stamped = false;
  uint64_t lo = 0;
  uint64_t hi = 0;
  std::deque<LoggedClick> clicks;
};

// A label found for the click at an event position.
using FoundLabels = std::vector<std::pair<uint32_t, std::string>>;

// False when the log cannot be read (the summary then counts for nothing).
bool summarize_log(EventLogStream& log, LogSummary& out) {
  uint32_t position = 0;
  return log.for_each([&](json::Value& e) {
    const uint32_t n = position++;
    const std::optional<uint64_t> ts = event_ts(e);
    if (ts) {
      out.lo = out.stamped ? std::min(out.lo, *ts) : *ts;
      out.hi = out.stamped ? std::max(out.hi, *ts) : *ts;
      out.stamped = true;
    }
    const std::optional<RecordedEvent> event = read_recorded_event(e);
    const auto* click = event ? std::get_if<RecordedClick>(&*event) : nullptr;
    if (click == nullptr) return;
    const bool labelled = click->label && !click->label->empty();
    out.clicks.push_back(LoggedClick{ts.value_or(0), click->x, click->y, n, labelled, click->target.has_value()});
  });
}

// One analysis: its inputs and what the frame pass gathers.
class FramePass {
 public:
  FramePass(const std::filesystem::path& dir, std::vector<std::filesystem::path> frames, platform::Platform p,
            std::shared_ptr<desktop::DesktopMemory> memory)
      : dir_(dir), frames_(std::move(frames)), platform_(std::move(p)),
        memory_(memory ? std::move(memory) : std::make_shared<desktop::DesktopMemory>()) {}

  // Frames, flags, labels and anchors (needs frames and the time stamps' range); uses up the
  // clicks.
  void run(uint64_t lo, uint64_t hi, std::deque<LoggedClick>& clicks) {
    const uint64_t slot = std::max<uint64_t>(hi - lo, 1) / frames_.size();

    // The clicks of each frame's time window, in file order: frame i holds the times
    // [lo + i·slot, lo + (i+1)·slot). A click without a usable time stamp counts as time 0.
    if (slot == 0) clicks.clear();
    std::erase_if(clicks, [&](LoggedClick& c) {
      if (c.key < lo) return true;
      const uint64_t i = (c.key - lo) / slot;
      if (i >= frames_.size()) return true;
      c.key = i;
      return false;
    });
    std::sort(clicks.begin(), clicks.end(), [](const LoggedClick& a, const LoggedClick& b) {
      return a.key != b.key ? a.key < b.key : a.event < b.event;
    });

    auto next = clicks.begin();
    for (size_t i = 0; i < frames_.size(); ++i) {
      const auto end = std::find_if(next, clicks.end(), [&](const LoggedClick& c) { return c.key != i; });
      frame(frames_[i], next, end);
      next = end;
    }
    clicks.clear();
    // The anchors go to the disk together, before the log and the pattern that name them.
    (void)anchors_.commit();
    std::sort(labels_.begin(), labels_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    if (!flags_.empty()) {
      (void)fs::write_file_atomic(dir_ / kSensitiveFlagsFile, sensitive_flags_text(flags_));
    }
  }

  // The labels found for clicks that had none, by event position.
  FoundLabels& labels() { return labels_; }

  size_t frame_count() const { return frames_.size(); }
  const std::vector<std::filesystem::path>& frames() const { return frames_; }

 private:
  void frame(const std::filesystem::path& file, std::deque<LoggedClick>::const_iterator first,
             std::deque<LoggedClick>::const_iterator last) {
    const Decoded* decoded = decode(file);
    if (decoded == nullptr) return;
    image::Image& img = last_.image;
    const std::vector<desktop::OcrText>& words = words_of(decoded->key, img);

    const std::string name = file.filename().string();
    if (!words.empty() && fs::is_utf8(name)) {
      std::vector<SensitiveFlag> found = find_sensitive_words(words, name);
      flags_.insert(flags_.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
    }

    for (auto c = first; c != last; ++c) click(*c, img, words);
  }

  // A decoded frame with its thumbnail key; the last one is kept, so that a frame whose file holds
  // the same bytes as the one before (the screen did not change) is not decoded again.
  struct Decoded {
    std::string bytes;
    image::Image image;
    uint64_t key = 0;
  };

  // The frame decoded (in last_), or null when it cannot be read or decoded.
  const Decoded* decode(const std::filesystem::path& file) {
    auto bytes = fs::read_regular_file(file, kMaxFrameFileBytes);
    if (!bytes.ok()) return nullptr;
    if (has_last_ && *bytes == last_.bytes) return &last_;
    std::optional<image::Image> img = decode_jpeg_bytes(*bytes);
    if (!img) return nullptr;
    last_.key = image::thumbnail_key(image::thumbnail(*img));
    last_.image = std::move(*img);
    last_.bytes = std::move(bytes.value());
    has_last_ = true;
    return &last_;
  }

  // The words of a frame: from the cache when a frame that looked the same was read before.
  const std::vector<desktop::OcrText>& words_of(uint64_t key, image::Image& img) {
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::vector<desktop::OcrText> words = desktop::ocr_words_in_place(platform_, img);
    if (cache_.size() >= kOcrCacheEntries) cache_.erase(cache_.begin());
    return cache_.insert_or_assign(key, std::move(words)).first->second;
  }

  void click(const LoggedClick& c, const image::Image& img, const std::vector<desktop::OcrText>& words) {
    const double x = c.x;
    const double y = c.y;

    // Words on the screen name a control only where the tree has no element there (a control
    // drawn as a picture), and only the words inside what its anchor image shows: the words beside
    // a field are another control's, never the field's.
    if (!c.labelled && !c.on_element) {
      if (const std::optional<image::Rect> cut = anchor_rect(x, y, img)) {
        std::string text = words_inside(words, *cut);
        if (!text.empty()) labels_.emplace_back(c.event, std::move(text));
      }
    }

    if (x > 0 && y > 0) anchor(x, y, img);
  }

  // The part of a frame that the anchor image of a click shows, in frame pixels; none when the
  // screen's size is unknown or the frame is smaller than an anchor.
  std::optional<image::Rect> anchor_rect(double x, double y, const image::Image& img) {
    const auto screen = screen_size();
    if (!screen) return std::nullopt;
    if (img.width < kAnchorSize || img.height < kAnchorSize) return std::nullopt;
    const double fw = img.width;
    const double fh = img.height;
    const double left = std::clamp(x * (fw / screen->width) - kAnchorHalf, 0.0, fw - kAnchorSize);
    const double top = std::clamp(y * (fh / screen->height) - kAnchorHalf, 0.0, fh - kAnchorSize);
    return image::Rect{static_cast<int64_t>(left), static_cast<int64_t>(top), kAnchorSize, kAnchorSize};
  }

  // The words whose boxes lie wholly inside the rectangle, in reading order, joined by spaces.
  static std::string words_inside(const std::vector<desktop::OcrText>& words, const image::Rect& r) {
    std::vector<const desktop::OcrText*> in;
    for (const desktop::OcrText& w : words) {
      if (w.x >= r.x && w.y >= r.y && w.right <= r.x + r.width && w.bottom <= r.y + r.height &&
          !text::trim(w.text).empty()) {
        in.push_back(&w);
      }
    }
    std::stable_sort(in.begin(), in.end(), [](const desktop::OcrText* a, const desktop::OcrText* b) {
      return a->line != b->line ? a->line < b->line : a->x < b->x;
    });
    std::string out;
    for (const desktop::OcrText* w : in) {
      if (!out.empty()) out += ' ';
      out += text::trim(w->text);
    }
    return out;
  }

  void anchor(double x, double y, const image::Image& img) {
    const std::optional<image::Rect> cut_rect = anchor_rect(x, y, img);
    if (!cut_rect) return;
    const image::Image cut = image::crop(img, *cut_rect);
    auto png = image::encode_png(cut);
    if (!png.ok()) return;
    const std::string name =
        "anchor_" + std::to_string(desktop::whole_pixel(x)) + "_" + std::to_string(desktop::whole_pixel(y)) + ".png";
    (void)anchors_.write(dir_ / name, as_text(*png));
  }

  // Asked once per analysis, at the first click that needs it.
  std::optional<ScreenSize> screen_size() {
    if (!screen_asked_) {
      screen_asked_ = true;
      screen_ = primary_screen_size_now(platform_, *memory_);
      if (screen_ && (screen_->width == 0 || screen_->height == 0)) screen_.reset();
    }
    return screen_;
  }

  const std::filesystem::path& dir_;
  std::vector<std::filesystem::path> frames_;
  const platform::Platform platform_;
  const std::shared_ptr<desktop::DesktopMemory> memory_;
  FoundLabels labels_;
  std::unordered_map<uint64_t, std::vector<desktop::OcrText>> cache_;
  std::vector<SensitiveFlag> flags_;
  // The anchors written and not yet flushed to disk and put in place.
  fs::AtomicWriteBatch anchors_;
  Decoded last_;
  bool has_last_ = false;
  bool screen_asked_ = false;
  std::optional<ScreenSize> screen_;
};

// The event log written back with the labels found: each event compact with its keys in byte
// order, one per line, no line feed after the last; streamed into a temporary file that replaces
// the log only when the whole log was read and written.
void rewrite_event_log(const std::filesystem::path& dir, EventLogStream& log, FoundLabels& labels) {
  fs::AtomicFileWriter out(dir / kEventsFile);
  auto label = labels.begin();
  uint32_t position = 0;
  std::string text;
  const bool read = log.for_each([&](json::Value& e) {
    const uint32_t n = position++;
    if (label != labels.end() && label->first == n) {
      if (e.is_object()) e.set("label", json::Value(std::move(label->second)));
      ++label;
    }
    if (n > 0) text.push_back('\n');
    text += json::to_compact(e);
    if (text.size() >= kRewriteChunk) {
      out.append(text);
      text.clear();
    }
  });
  if (!read) return;  // the temporary file goes with the writer
  out.append(text);
  (void)out.commit();
}

// A description for every frame that has none yet, numbered by the frame's position. A server
// that lets a request run out its time is not asked again in this analysis, and no request starts
// once the analysis's time for descriptions has passed: a stalled or slow server cannot hold the
// analysis for long. The time is real time, whatever clock the program runs on.
void describe_frames(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& frames,
                     const AnalysisServices& services) {
  if (!services.vision_model || !services.describe_screen) return;
  const std::optional<std::string> model = services.vision_model();
  if (!model) return;
  const auto start = std::chrono::steady_clock::now();
  bool asked = false;
  for (size_t k = 1; k <= frames.size(); ++k) {
    const std::filesystem::path file = dir / frame_description_name(k);
    if (fs::something_at(file)) continue;
    if (asked && std::chrono::steady_clock::now() - start >= services.describe_budget) {
      log_line(kDescriptionsOutOfTime);
      return;
    }
    asked = true;
    const ScreenDescription answer = services.describe_screen(frames[k - 1], *model);
    if (answer.text) (void)fs::write_file_atomic(file, *answer.text);
    if (answer.timed_out) {
      log_line(kDescriptionsTimedOut);
      return;
    }
  }
}

// Runs one part of the analysis; a failure inside it (an allocation that fails) ends that part
// only.
template <class F>
void absorbing(F&& part) {
  try {
    part();
  } catch (...) {
  }
}

}  // namespace

void analyze_session(const std::filesystem::path& session_dir,
                     const std::optional<std::string>& task_hint, uint64_t start_ts,
                     const AnalysisServices& services) {
  absorbing([&] {
    // A folder that cannot be listed has no frames.
    FramePass pass(session_dir, list_frame_files(session_dir).files,
                   services.platform ? services.platform() : platform::Platform{}, services.desktop_memory);
    if (pass.frame_count() == 0) return;
    EventLogStream log(session_dir / kEventsFile);
    LogSummary summary;
    if (!summarize_log(log, summary) || !summary.stamped) return;
    pass.run(summary.lo, summary.hi, summary.clicks);
    rewrite_event_log(session_dir, log, pass.labels());
    describe_frames(session_dir, pass.frames(), services);
  });
  absorbing([&] {
    if (services.patterns) {
      build_session_pattern(*services.patterns, session_dir, task_hint, start_ts);
    }
  });
  absorbing([&] {
    if (services.rebuild_brain_rules) services.rebuild_brain_rules();
  });
}

}  // namespace orvela::recording
