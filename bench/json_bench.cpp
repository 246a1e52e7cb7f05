// Our JSON beside RapidJSON on one pattern file of about 1.3 MB, in one run:
//   GenericParse  the text to a generic value (ours: json::parse; RapidJSON: a Document)
//   RecordRead    the text to the pattern record (ours: the field table; RapidJSON: a Document
//                 parse, then a copy of its members into the record)
//   RecordWrite   the record to pretty text (ours: the field table; RapidJSON: a PrettyWriter
//                 with an indent of two spaces, called member by member)
//   Utf8Check     the whole-text UTF-8 check of a file read as text
// RapidJSON parses with kParseFullPrecisionFlag, so its numbers are correctly rounded as ours
// are; the variants with its default flags and with encoding validation are there to show what
// each costs. RapidJSON is a benchmark-only comparison: nothing else links it.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <string>
#include <string_view>

#include "base/json/record.h"
#include "base/json/value.h"
#include "base/utf8.h"
#include "bench_patterns.h"
#include "store/pattern.h"

namespace orvela {
namespace {

using store::BehaviorPattern;
using store::BehaviorStep;

constexpr size_t kFileBytes = 1'300'000;

// The same pattern on every run: steps are added in blocks until the pretty text reaches the size.
const BehaviorPattern& big_pattern() {
  static const BehaviorPattern p = [] {
    BehaviorPattern q = bench::make_pattern(1, 0);
    const BehaviorPattern block = bench::make_pattern(1, 100);
    while (store::serialize_pattern(q).size() < kFileBytes) {
      q.steps.insert(q.steps.end(), block.steps.begin(), block.steps.end());
      q.app_sequence.insert(q.app_sequence.end(), block.app_sequence.begin(),
                            block.app_sequence.end());
    }
    return q;
  }();
  return p;
}

const std::string& big_text() {
  static const std::string text = store::serialize_pattern(big_pattern());
  return text;
}

void set_bytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

// ---------------------------------------------------------------------------------------------
// RapidJSON: the copy from a Document into the record, and the writer called member by member.

using RjValue = rapidjson::Value;

std::string_view name_of(const RjValue::ConstMemberIterator& m) {
  return {m->name.GetString(), m->name.GetStringLength()};
}

bool copy_string(const RjValue& v, std::string& out) {
  if (!v.IsString()) return false;
  out.assign(v.GetString(), v.GetStringLength());
  return true;
}

bool copy_optional_string(const RjValue& v, std::optional<std::string>& out) {
  if (v.IsNull()) {
    out.reset();
    return true;
  }
  return copy_string(v, out.emplace());
}

bool copy_strings(const RjValue& v, std::vector<std::string>& out) {
  if (!v.IsArray()) return false;
  out.clear();
  out.reserve(v.Size());
  for (const RjValue& e : v.GetArray()) {
    if (!copy_string(e, out.emplace_back())) return false;
  }
  return true;
}

bool copy_u64(const RjValue& v, uint64_t& out) {
  if (!v.IsUint64()) return false;
  out = v.GetUint64();
  return true;
}

bool copy_u32(const RjValue& v, uint32_t& out) {
  if (!v.IsUint()) return false;
  out = v.GetUint();
  return true;
}

bool copy_optional_double(const RjValue& v, std::optional<double>& out) {
  if (v.IsNull()) {
    out.reset();
    return true;
  }
  if (!v.IsNumber()) return false;
  out = v.GetDouble();
  return true;
}

bool copy_step(const RjValue& v, BehaviorStep& s) {
  if (!v.IsObject()) return false;
  for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
    const std::string_view k = name_of(m);
    const RjValue& x = m->value;
    bool ok = true;
    if (k == "ts") ok = copy_u64(x, s.ts);
    else if (k == "duration_ms") ok = copy_u64(x, s.duration_ms);
    else if (k == "window_title") ok = copy_string(x, s.window_title);
    else if (k == "url") ok = copy_optional_string(x, s.url);
    else if (k == "action_type") ok = copy_string(x, s.action_type);
    else if (k == "typed_text") ok = copy_optional_string(x, s.typed_text);
    else if (k == "typed_keys") ok = copy_strings(x, s.typed_keys);
    else if (k == "click_count") ok = copy_u32(x, s.click_count);
    else if (k == "middle_click_count") ok = copy_u32(x, s.middle_click_count);
    else if (k == "right_click_count") ok = copy_u32(x, s.right_click_count);
    else if (k == "scroll_count") ok = copy_u32(x, s.scroll_count);
    else if (k == "click_labels") ok = copy_strings(x, s.click_labels);
    else if (k == "click_x") ok = copy_optional_double(x, s.click_x);
    else if (k == "click_y") ok = copy_optional_double(x, s.click_y);
    else if (k == "drag_to_x") ok = copy_optional_double(x, s.drag_to_x);
    else if (k == "drag_to_y") ok = copy_optional_double(x, s.drag_to_y);
    else if (k == "drag_path") {
      if (!x.IsArray()) return false;
      s.drag_path.clear();
      s.drag_path.reserve(x.Size());
      for (const RjValue& pt : x.GetArray()) {
        if (!pt.IsArray() || pt.Size() != 2 || !pt[0].IsNumber() || !pt[1].IsNumber()) return false;
        s.drag_path.push_back({pt[0].GetDouble(), pt[1].GetDouble()});
      }
    }
    if (!ok) return false;
  }
  return true;
}

bool copy_pattern(const RjValue& v, BehaviorPattern& p) {
  if (!v.IsObject()) return false;
  for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
    const std::string_view k = name_of(m);
    const RjValue& x = m->value;
    bool ok = true;
    if (k == "id") ok = copy_string(x, p.id);
    else if (k == "task_hint") ok = copy_optional_string(x, p.task_hint);
    else if (k == "auto_name") ok = copy_string(x, p.auto_name);
    else if (k == "recorded_at") ok = copy_string(x, p.recorded_at);
    else if (k == "time_of_day") ok = copy_string(x, p.time_of_day);
    else if (k == "steps") {
      if (!x.IsArray()) return false;
      p.steps.clear();
      p.steps.reserve(x.Size());
      for (const RjValue& e : x.GetArray()) {
        if (!copy_step(e, p.steps.emplace_back())) return false;
      }
    }
    else if (k == "variables") ok = copy_strings(x, p.variables);
    else if (k == "total_duration_ms") ok = copy_u64(x, p.total_duration_ms);
    else if (k == "confidence") ok = x.IsNumber() && (p.confidence = x.GetFloat(), true);
    else if (k == "app_sequence") ok = copy_strings(x, p.app_sequence);
    else if (k == "dominant_app") ok = copy_string(x, p.dominant_app);
    else if (k == "task_type") ok = copy_string(x, p.task_type);
    else if (k == "recording_count") ok = copy_u32(x, p.recording_count);
    else if (k == "stability_score") ok = x.IsNumber() && (p.stability_score = x.GetFloat(), true);
    if (!ok) return false;
  }
  return true;
}

using RjWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void write_string(RjWriter& w, const std::string& s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

void write_optional_string(RjWriter& w, const std::optional<std::string>& s) {
  if (s) {
    write_string(w, *s);
  } else {
    w.Null();
  }
}

void write_strings(RjWriter& w, const std::vector<std::string>& v) {
  w.StartArray();
  for (const std::string& s : v) write_string(w, s);
  w.EndArray();
}

void write_optional_double(RjWriter& w, const std::optional<double>& d) {
  if (d) {
    w.Double(*d);
  } else {
    w.Null();
  }
}

void write_step(RjWriter& w, const BehaviorStep& s) {
  w.StartObject();
  w.Key("ts"); w.Uint64(s.ts);
  w.Key("duration_ms"); w.Uint64(s.duration_ms);
  w.Key("window_title"); write_string(w, s.window_title);
  w.Key("url"); write_optional_string(w, s.url);
  w.Key("action_type"); write_string(w, s.action_type);
  w.Key("typed_text"); write_optional_string(w, s.typed_text);
  w.Key("typed_keys"); write_strings(w, s.typed_keys);
  w.Key("click_count"); w.Uint(s.click_count);
  w.Key("middle_click_count"); w.Uint(s.middle_click_count);
  w.Key("right_click_count"); w.Uint(s.right_click_count);
  w.Key("scroll_count"); w.Uint(s.scroll_count);
  w.Key("click_labels"); write_strings(w, s.click_labels);
  w.Key("click_x"); write_optional_double(w, s.click_x);
  w.Key("click_y"); write_optional_double(w, s.click_y);
  w.Key("drag_to_x"); write_optional_double(w, s.drag_to_x);
  w.Key("drag_to_y"); write_optional_double(w, s.drag_to_y);
  w.Key("drag_path");
  w.StartArray();
  for (const auto& pt : s.drag_path) {
    w.StartArray();
    w.Double(pt[0]);
    w.Double(pt[1]);
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();
}

void write_pattern(RjWriter& w, const BehaviorPattern& p) {
  w.StartObject();
  w.Key("id"); write_string(w, p.id);
  w.Key("task_hint"); write_optional_string(w, p.task_hint);
  w.Key("auto_name"); write_string(w, p.auto_name);
  w.Key("recorded_at"); write_string(w, p.recorded_at);
  w.Key("time_of_day"); write_string(w, p.time_of_day);
  w.Key("steps");
  w.StartArray();
  for (const BehaviorStep& s : p.steps) write_step(w, s);
  w.EndArray();
  w.Key("variables"); write_strings(w, p.variables);
  w.Key("total_duration_ms"); w.Uint64(p.total_duration_ms);
  w.Key("confidence"); w.Double(static_cast<double>(p.confidence));
  w.Key("app_sequence"); write_strings(w, p.app_sequence);
  w.Key("dominant_app"); write_string(w, p.dominant_app);
  w.Key("task_type"); write_string(w, p.task_type);
  w.Key("recording_count"); w.Uint(p.recording_count);
  w.Key("stability_score"); w.Double(static_cast<double>(p.stability_score));
  w.EndObject();
}

// ---------------------------------------------------------------------------------------------
// The measured operations, each in a function of its own so an instruction counter can be
// pointed at it (valgrind --tool=callgrind --toggle-collect=<name>).

[[gnu::noinline]] bool ours_generic_parse(const std::string& text) {
  const Result<json::Value> v = json::parse(text);
  return v.ok();
}

template <unsigned kFlags>
[[gnu::noinline]] bool rapidjson_generic_parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse<kFlags>(text.data(), text.size());
  return !d.HasParseError();
}

[[gnu::noinline]] bool ours_record_read(const std::string& text) {
  const Result<BehaviorPattern> p = json::read<BehaviorPattern>(text);
  return p.ok();
}

[[gnu::noinline]] bool rapidjson_record_read(const std::string& text) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  if (d.HasParseError()) return false;
  BehaviorPattern p;
  return copy_pattern(d, p);
}

[[gnu::noinline]] size_t ours_record_write(const BehaviorPattern& p) {
  const std::string text = json::to_pretty(p);
  return text.size();
}

[[gnu::noinline]] size_t rapidjson_record_write(const BehaviorPattern& p) {
  rapidjson::StringBuffer buffer;
  RjWriter w(buffer);
  w.SetIndent(' ', 2);
  write_pattern(w, p);
  return buffer.GetSize();
}

[[gnu::noinline]] bool utf8_check(const std::string& text) { return utf8::is_valid(text); }

// ---------------------------------------------------------------------------------------------

void BM_GenericParse_Ours(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    if (!ours_generic_parse(text)) state.SkipWithError("parse failed");
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_GenericParse_Ours)->Unit(benchmark::kMillisecond);

template <unsigned kFlags>
void BM_GenericParse_RapidJson(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    if (!rapidjson_generic_parse<kFlags>(text)) state.SkipWithError("parse failed");
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_GenericParse_RapidJson<rapidjson::kParseFullPrecisionFlag>)
    ->Name("BM_GenericParse_RapidJson/FullPrecision")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericParse_RapidJson<rapidjson::kParseFullPrecisionFlag |
                                    rapidjson::kParseValidateEncodingFlag>)
    ->Name("BM_GenericParse_RapidJson/FullPrecisionValidateEncoding")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericParse_RapidJson<rapidjson::kParseDefaultFlags>)
    ->Name("BM_GenericParse_RapidJson/DefaultFlags")
    ->Unit(benchmark::kMillisecond);

void BM_RecordRead_Ours(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    if (!ours_record_read(text)) state.SkipWithError("read failed");
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_RecordRead_Ours)->Unit(benchmark::kMillisecond);

void BM_RecordRead_RapidJson(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    if (!rapidjson_record_read(text)) state.SkipWithError("read failed");
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_RecordRead_RapidJson)->Name("BM_RecordRead_RapidJson/FullPrecisionDomAndCopy")
    ->Unit(benchmark::kMillisecond);

void BM_RecordWrite_Ours(benchmark::State& state) {
  const BehaviorPattern& p = big_pattern();
  size_t bytes = 0;
  for (auto _ : state) bytes = ours_record_write(p);
  set_bytes(state, bytes);
}
BENCHMARK(BM_RecordWrite_Ours)->Unit(benchmark::kMillisecond);

void BM_RecordWrite_RapidJson(benchmark::State& state) {
  const BehaviorPattern& p = big_pattern();
  size_t bytes = 0;
  for (auto _ : state) bytes = rapidjson_record_write(p);
  set_bytes(state, bytes);
}
BENCHMARK(BM_RecordWrite_RapidJson)->Name("BM_RecordWrite_RapidJson/PrettyWriter")
    ->Unit(benchmark::kMillisecond);

void BM_Utf8Check(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    if (!utf8_check(text)) state.SkipWithError("not UTF-8");
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_Utf8Check)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
