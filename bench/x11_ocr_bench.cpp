// OCR by Tesseract on one 1280x720 frame of a typical application window drawn with Pango (menu
// bar, dark title bar, a toolbar of icons, sidebar, form, buttons, a table, a status bar; labels
// of 11-16 px): one call on a warm engine, four calls at once on four threads, and the first call
// of a new facility (the engine's start-up). The counters give how many of the drawn words were
// read back exactly at their place (recall) and how many words came out in all (more than were
// drawn: shapes read as words). Needs no display.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop/text_image.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela {
namespace {

using desktop_test::DrawnWord;
using desktop_test::Rgb;
using desktop_test::TextImage;

struct Frame {
  platform::Bitmap bitmap;
  std::vector<DrawnWord> words;
};

Frame draw_frame() {
  constexpr Rgb kWindow{0.98, 0.98, 0.98}, kText{0.1, 0.1, 0.1}, kBar{0.17, 0.18, 0.2},
      kBarText{0.93, 0.93, 0.93}, kSide{0.93, 0.94, 0.95}, kButton{0.85, 0.86, 0.88},
      kBlue{0.1, 0.35, 0.7}, kGrey{0.4, 0.4, 0.4};
  TextImage image(1280, 720, kWindow);
  std::vector<DrawnWord> all;
  auto add = [&](std::vector<DrawnWord> words) { all.insert(all.end(), words.begin(), words.end()); };

  image.fill(0, 0, 1280, 30, kBar);
  add(image.line(12, 8, {"Invoices", "Ledger", "Desktop"}, 12, kBarText));
  add(image.line(1100, 8, {"Signed", "in", "as", "Maria"}, 12, kBarText));
  add(image.line(10, 38, {"File", "Edit", "View", "Insert", "Format", "Tools", "Window", "Help"}, 13, kText));

  // A toolbar of icons, and check boxes beside the form's fields: shapes that are no text.
  for (int i = 0; i < 12; ++i) image.icon(700 + i * 28, 38, 16, i, i % 2 ? kBlue : kGrey);
  for (int i = 0; i < 5; ++i) image.icon(700, 126 + i * 40, 14, 2, kGrey);
  image.icon(1240, 8, 14, 3, kBarText);

  image.fill(0, 62, 200, 630, kSide);
  int y = 76;
  for (const auto& item : std::vector<std::vector<std::string>>{{"Dashboard"}, {"Invoices"}, {"Customers"},
                                                                {"Suppliers"}, {"Payments"}, {"Reports"},
                                                                {"Bank", "accounts"}, {"Settings"}}) {
    add(image.line(16, y, item, 13, kText));
    y += 30;
  }

  add(image.line(230, 80, {"New", "invoice"}, 16, kText));
  const std::vector<std::vector<std::string>> labels{{"Customer", "name"}, {"Email", "address"},
                                                     {"Invoice", "date"}, {"Due", "date"}, {"Reference"}};
  y = 120;
  for (const auto& label : labels) {
    add(image.line(230, y + 6, label, 13, kText));
    image.fill(380, y, 300, 28, Rgb{1, 1, 1});
    y += 40;
  }
  add(image.line(386, 126, {"Northwind", "Traders"}, 13, kText));
  add(image.line(386, 166, {"accounts@northwind.example"}, 13, kText));
  add(image.line(386, 206, {"14/03/2025"}, 13, kText));

  int x = 230;
  for (const auto& button : std::vector<std::vector<std::string>>{{"Save"}, {"Cancel"}, {"Open", "Second", "Window"}}) {
    int width = 0;
    for (const std::string& w : button) width += static_cast<int>(w.size()) * 9 + 4;
    image.fill(x, 330, width + 24, 30, kButton);
    add(image.line(x + 12, 337, button, 13, kText));
    x += width + 40;
  }

  add(image.line(230, 390, {"Recent", "invoices"}, 14, kText));
  const std::vector<std::vector<std::string>> rows{
      {"INV-1042", "Northwind", "Traders", "Paid", "1,250.00"},
      {"INV-1043", "Contoso", "Ltd", "Overdue", "845.50"},
      {"INV-1044", "Fabrikam", "Inc", "Draft", "12,400.00"},
      {"INV-1045", "Adventure", "Works", "Sent", "310.75"},
      {"INV-1046", "Tailspin", "Toys", "Paid", "2,099.99"},
  };
  y = 420;
  for (const auto& row : rows) {
    add(image.line(230, y, {row[0]}, 12, kBlue));
    add(image.line(340, y, {row[1], row[2]}, 12, kText));
    add(image.line(560, y, {row[3]}, 12, kText));
    add(image.line(680, y, {row[4]}, 12, kText));
    y += 26;
  }

  image.fill(0, 692, 1280, 28, kSide);
  add(image.line(10, 698, {"Ready"}, 11, kGrey));
  add(image.line(1000, 698, {"5", "invoices", "selected"}, 11, kGrey));
  return Frame{image.bitmap(platform::PixelLayout::rgba8), std::move(all)};
}

const Frame& frame() {
  static const Frame f = draw_frame();
  return f;
}

// How many drawn words were read back with the same text and a box centre inside the drawn box
// (a few pixels of slack).
size_t words_read(const std::vector<platform::OcrWord>& read, const std::vector<DrawnWord>& drawn) {
  size_t n = 0;
  for (const DrawnWord& d : drawn) {
    const bool found = std::any_of(read.begin(), read.end(), [&](const platform::OcrWord& w) {
      const float cx = w.x + w.width / 2, cy = w.y + w.height / 2;
      return w.text == d.text && cx >= d.x - 3 && cx <= d.x + d.width + 3 && cy >= d.y - 3 &&
             cy <= d.y + d.height + 3;
    });
    if (found) ++n;
  }
  return n;
}

void report(benchmark::State& state, const std::vector<platform::OcrWord>& words) {
  const size_t read = words_read(words, frame().words);
  // Per call (the same on every thread), not summed over the threads.
  const auto per_call = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgThreads); };
  state.counters["drawn"] = per_call(static_cast<double>(frame().words.size()));
  state.counters["read"] = per_call(static_cast<double>(read));
  state.counters["recall"] = per_call(static_cast<double>(read) / static_cast<double>(frame().words.size()));
  state.counters["words_out"] = per_call(static_cast<double>(words.size()));
  state.SetItemsProcessed(state.iterations());
}

std::shared_ptr<platform::Ocr> warm_ocr() {
  static std::shared_ptr<platform::Ocr> ocr = platform::x11::make_ocr();
  return ocr;
}

void BM_RecognizeFrame(benchmark::State& state) {
  std::shared_ptr<platform::Ocr> ocr = warm_ocr();
  std::vector<platform::OcrWord> words;
  for (auto _ : state) {
    Result<std::vector<platform::OcrWord>> r = ocr->recognize(frame().bitmap);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    words = std::move(r.value());
  }
  report(state, words);
}
BENCHMARK(BM_RecognizeFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
// Four calls at once: each takes an engine of its own from the pool (items_per_second: frames
// per second over all four).
BENCHMARK(BM_RecognizeFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(4)->MinTime(3);

// A new facility's first call: the engine's start-up and one recognition.
void BM_FirstCall(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<platform::Ocr> ocr = platform::x11::make_ocr();
    Result<std::vector<platform::OcrWord>> r = ocr->recognize(frame().bitmap);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FirstCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
