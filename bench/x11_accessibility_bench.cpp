// The accessibility facility of an X11 session over AT-SPI, against the desktop tests' GTK
// application, in the running X session:
//   ElementAtButton       element_at over the application's "Save" button (frame matched through
//                         the window list, then down by GetAccessibleAtPoint, then the element read)
//   WindowElementDepth25  window_element of the application's window down to 25 levels (about 20
//                         elements)
//   WindowElementLarge    the same with 200 more list rows (about 420 elements)
//   FocusedIsPassword     the password question asked on every key press (from memory)
// Run it in a session: tests/desktop/x-session --wm -- build/bin/x11_a11y_bench. Without DISPLAY
// or the accessibility bus it says so and skips.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/linux/desktop/facilities.h"
#include "test_app.h"

namespace orvela::platform::x11 {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  std::shared_ptr<Connection> x;
  std::unique_ptr<desktop_test::TestApp> app;
  std::shared_ptr<Accessibility> accessibility;
  xcb_window_t window = 0;
  Point save{};
  std::string why;

  explicit Fixture(int extra_rows) {
    if (!std::getenv("DISPLAY")) {
      why = "no DISPLAY";
      return;
    }
    Result<std::shared_ptr<Connection>> c = Connection::open();
    if (!c.ok()) {
      why = c.error();
      return;
    }
    x = c.value();
    if (extra_rows > 0) ::setenv("ORVELA_TEST_APP_EXTRA_ROWS", std::to_string(extra_rows).c_str(), 1);
    app = std::make_unique<desktop_test::TestApp>();
    const bool started = app->start() && app->wait_ready();
    ::unsetenv("ORVELA_TEST_APP_EXTRA_ROWS");
    if (!started) {
      why = "the test application did not start";
      return;
    }
    AccessibilityOptions options;
    options.conn = x;
    accessibility = make_accessibility(options);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      window = find_window();
      if (window) {
        Found<ElementNode> tree = accessibility->window_element(window, kWholeTree);
        if (tree.failed()) why = tree.error();
        if (tree.found() && find_save(*tree)) return;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (why.empty()) why = "the test application's window or tree did not come";
    window = 0;
  }

  bool ready() const { return window != 0; }

  xcb_window_t find_window() {
    for (uint32_t w : x->property32(x->root(), x->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
      std::vector<uint32_t> pid = x->property32(w, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
      if (!pid.empty() && pid[0] == static_cast<uint32_t>(app->pid())) return w;
    }
    return 0;
  }

  bool find_save(const ElementNode& node) {
    if (node.element.name == "Save") {
      save = Point{static_cast<int32_t>(node.element.rect.left + node.element.rect.width() / 2),
                   static_cast<int32_t>(node.element.rect.top + node.element.rect.height() / 2)};
      return true;
    }
    for (const ElementNode& c : node.children) {
      if (find_save(c)) return true;
    }
    return false;
  }
};

Fixture& small() {
  static Fixture f(0);
  return f;
}

size_t count(const ElementNode& n) {
  size_t c = 1;
  for (const ElementNode& k : n.children) c += count(k);
  return c;
}

void BM_ElementAtButton(benchmark::State& state) {
  Fixture& f = small();
  if (!f.ready()) {
    state.SkipWithError(f.why.c_str());
    return;
  }
  for (auto _ : state) {
    Found<Element> e = f.accessibility->element_at(f.save);
    if (!e.found() || e->name != "Save") {
      state.SkipWithError("element_at did not give the button");
      return;
    }
  }
}
BENCHMARK(BM_ElementAtButton)->Unit(benchmark::kMillisecond);

void window_element(benchmark::State& state, Fixture& f) {
  if (!f.ready()) {
    state.SkipWithError(f.why.c_str());
    return;
  }
  size_t elements = 0;
  for (auto _ : state) {
    Found<ElementNode> tree = f.accessibility->window_element(f.window, 25);
    if (!tree.found()) {
      state.SkipWithError("window_element gave no tree");
      return;
    }
    elements = count(*tree);
  }
  state.counters["elements"] = static_cast<double>(elements);
}

void BM_WindowElementDepth25(benchmark::State& state) { window_element(state, small()); }
BENCHMARK(BM_WindowElementDepth25)->Unit(benchmark::kMillisecond);

void BM_WindowElementLarge(benchmark::State& state) {
  static Fixture large(200);
  window_element(state, large);
}
BENCHMARK(BM_WindowElementLarge)->Unit(benchmark::kMillisecond);

void BM_FocusedIsPassword(benchmark::State& state) {
  Fixture& f = small();
  if (!f.ready()) {
    state.SkipWithError(f.why.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.accessibility->focused_is_password());
}
BENCHMARK(BM_FocusedIsPassword);

}  // namespace
}  // namespace orvela::platform::x11
BENCHMARK_MAIN();
