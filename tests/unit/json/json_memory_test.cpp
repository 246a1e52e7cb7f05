// The memory a parsed value holds stays within a small multiple of its text. This program counts
// every heap block through its own global operator new, so it is a test program of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "support/heap_counter.h"

namespace orvela::json {
namespace {

struct Shape {
  const char* name;
  std::string text;
  double bound;  // the most memory allowed, as a multiple of the text's size
};

// What the parsed value of the text holds on the heap, in bytes.
size_t held_by_parse(const std::string& text) {
  const size_t before = test_heap::live_bytes();
  Result<Value> v = parse(text);
  EXPECT_TRUE(v.ok()) << v.error();
  return test_heap::live_bytes() - before;
}

std::string many(size_t count, const std::string& open, const std::string& close,
                 const std::function<std::string(size_t)>& item) {
  std::string s = open;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) s += ',';
    s += item(i);
  }
  return s + close;
}

// A pattern file as the store writes it: pretty, one object per step with its members in
// declaration order, labels, keys and drag paths as lists.
std::string pattern_text(bool pretty) {
  static const char* const kApps[] = {"Word", "Excel", "Google Chrome", "Outlook", "Notepad"};
  Writer w(pretty);
  w.begin_object();
  w.key("id");
  w.string("20250101000000001");
  w.key("task_hint");
  w.null();
  w.key("auto_name");
  w.string("Task 1 in Excel");
  w.key("recorded_at");
  w.string("14 Mar 2025, 09:30");
  w.key("time_of_day");
  w.string("Morning");
  w.key("steps");
  w.begin_array();
  for (int i = 0; i < 400; ++i) {
    const std::string action = i % 4 == 0 ? "type" : (i % 4 == 1 ? "drag" : "click");
    w.begin_object();
    w.key("ts");
    w.u64(1741944600000ULL + static_cast<uint64_t>(i) * 1000);
    w.key("duration_ms");
    w.u64(950);
    w.key("window_title");
    w.string(std::string("Quarterly report 1 - ") + kApps[(1 + i) % 5]);
    w.key("url");
    w.null();
    w.key("action_type");
    w.string(action);
    w.key("typed_text");
    if (action == "type") {
      w.string("Revenue grew by 12.5% in the third quarter");
    } else {
      w.null();
    }
    w.key("typed_keys");
    w.begin_array();
    if (action == "type") {
      w.string("Shift");
      w.string("Enter");
    }
    w.end_array();
    for (const char* k : {"click_count", "middle_click_count", "right_click_count", "scroll_count"}) {
      w.key(k);
      w.u64(action == "click" && std::string(k) == "click_count" ? 1 : 0);
    }
    w.key("click_labels");
    w.begin_array();
    w.string("Save");
    w.string("File");
    w.end_array();
    w.key("click_x");
    w.f64(412.5 + i);
    w.key("click_y");
    w.f64(80.25 + i);
    for (const auto& [k, to] : {std::pair{"drag_to_x", 600.0}, std::pair{"drag_to_y", 300.0}}) {
      w.key(k);
      if (action == "drag") {
        w.f64(to);
      } else {
        w.null();
      }
    }
    w.key("drag_path");
    w.begin_array();
    for (int k = 0; action == "drag" && k < 8; ++k) {
      w.begin_array();
      w.f64(412.5 + k * 23.4);
      w.f64(80.25 + k * 27.5);
      w.end_array();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("variables");
  w.begin_array();
  w.end_array();
  w.key("total_duration_ms");
  w.u64(380000);
  w.key("confidence");
  w.f32(0.85f);
  w.key("app_sequence");
  w.begin_array();
  for (int i = 0; i < 400; ++i) w.string(kApps[(1 + i) % 5]);
  w.end_array();
  w.key("dominant_app");
  w.string("Excel");
  w.key("task_type");
  w.string("spreadsheet");
  w.key("recording_count");
  w.u64(2);
  w.key("stability_score");
  w.f32(0.7f);
  w.end_object();
  return w.take();
}

// Each bound holds with some room over what the layout measures (in brackets; the former layout
// of a 56-byte variant in a growing vector and objects as std::map took the second figure). A value
// is 16 bytes; a text adds a 48-byte block (plus its characters past 15); a list adds a header
// block and one exact block for its elements; an object adds one exact block of 48 bytes per member.
TEST(ValueMemory, StaysWithinASmallMultipleOfTheText) {
  const size_t kMillion = 1000000;
  const Shape shapes[] = {
      // Two bytes of text per 16-byte value: the worst case for numbers [8.0x; was 29.4x].
      {"million_zeros", many(kMillion, "[", "]", [](size_t) { return "0"; }), 8.5},
      // [4.1x; was 15.1x]
      {"million_small_numbers", many(kMillion, "[", "]", [](size_t i) { return std::to_string(i % 1000); }), 4.5},
      // [1.7x; was 7.8x]
      {"floats", many(200000, "[", "]", [](size_t i) { return std::to_string(i) + ".25"; }), 2.0},
      // 1 to 8 characters each, 64 bytes per text [8.5x; was 9.8x].
      {"short_strings", many(200000, "[", "]", [](size_t i) { return "\"" + std::string(1 + i % 8, 'a') + "\""; }), 9.0},
      // [2.8x; was 3.0x]
      {"long_strings", many(50000, "[", "]", [](size_t i) { return "\"" + std::string(40 + i % 8, 'x') + "\""; }), 3.0},
      // Four levels of single-member objects under one-letter keys: six bytes of text per 64-byte
      // block, the worst case overall [10.5x; was 22.5x].
      {"nested_short_keys", many(50000, "[", "]", [](size_t i) { return R"({"a":{"b":{"c":{"d":)" + std::to_string(i % 10) + "}}}}"; }), 11.0},
      // [5.7x; was 15.4x]
      {"wide_objects", many(20000, "[", "]", [](size_t i) { return R"({"id":)" + std::to_string(i) + R"(,"x":1.5,"y":2.5,"on":true,"k":null})"; }), 6.5},
      // 400 steps [2.5x; was 4.6x]
      {"pattern_file", pattern_text(true), 3.0},
      // [4.2x; was 7.6x]
      {"pattern_file_compact", pattern_text(false), 4.5},
  };
  for (const Shape& s : shapes) {
    const size_t held = held_by_parse(s.text);
    const double ratio = static_cast<double>(held) / static_cast<double>(s.text.size());
    std::printf("%-22s text %9zu bytes, value %10zu bytes, %.2fx\n", s.name, s.text.size(), held, ratio);
    EXPECT_LE(ratio, s.bound) << s.name;
  }
}

// The count is real: a value that holds a large text is seen holding it.
TEST(ValueMemory, CounterSeesTheHeap) {
  const size_t before = test_heap::live_bytes();
  Value v(std::string(100000, 'x'));
  EXPECT_GE(test_heap::live_bytes() - before, 100000u);
}

}  // namespace
}  // namespace orvela::json
