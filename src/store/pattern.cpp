#include "store/pattern.h"

#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "store/pattern_store.h"

namespace orvela::store {
namespace {

// The steps of a pattern read for its head: each read as deserialize_pattern reads an element of
// the list, into the same room, and only their number kept.
struct CheckedSteps {
  uint64_t count = 0;
  BehaviorStep room;
};

struct CheckedStepsCodec {
  template <class S>
  static bool read(S& s, CheckedSteps& out) {
    out.count = 0;
    if (!s.begin_array(json::Codec<std::vector<BehaviorStep>>::expecting)) return false;
    for (;;) {
      const int r = s.next_element();
      if (r < 0) return false;
      if (r == 0) break;
      if (!json::Codec<BehaviorStep>::read(s, out.room)) return false;
      ++out.count;
    }
    return s.end_array();
  }
};

// A pattern read for its head: its fields, and its steps checked.
struct HeadRead : PatternHead {
  CheckedSteps steps;
};

// The place of "steps" in the record table (and in the array form).
constexpr size_t kStepsField = 5;
constexpr auto& kPatternFields = json::Record<BehaviorPattern>::fields;
static_assert(std::get<kStepsField>(kPatternFields).key == "steps");

// The table of BehaviorPattern with the steps checked in place of read.
template <size_t... I, size_t... J>
constexpr auto with_checked_steps(std::index_sequence<I...>, std::index_sequence<J...>) {
  using StepsField = json::Field<HeadRead, CheckedSteps, CheckedStepsCodec>;
  return std::make_tuple(std::get<I>(kPatternFields)..., StepsField{"steps", &HeadRead::steps, false},
                         std::get<kStepsField + 1 + J>(kPatternFields)...);
}

constexpr size_t kPatternFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(kPatternFields)>>;

}  // namespace
}  // namespace orvela::store

namespace orvela::json {

// BehaviorPattern's table with its steps checked, not kept: the same keys in the same order, and
// the same name in error texts.
template <>
struct Record<store::HeadRead> {
  static constexpr std::string_view name = Record<store::BehaviorPattern>::name;
  static constexpr auto fields = store::with_checked_steps(
      std::make_index_sequence<store::kStepsField>{},
      std::make_index_sequence<store::kPatternFieldCount - store::kStepsField - 1>{});
};

}  // namespace orvela::json

namespace orvela::store {
namespace {

bool needs_repair(const BehaviorPattern& p) {
  if (!std::isfinite(p.confidence) || !std::isfinite(p.stability_score)) return true;
  for (const BehaviorStep& s : p.steps) {
    for (const auto& pt : s.drag_path) {
      if (!std::isfinite(pt[0]) || !std::isfinite(pt[1])) return true;
    }
  }
  return false;
}

// A copy whose non-finite scores are 0.0 and whose non-finite drag points are dropped, since a
// null there would make the file unreadable.
BehaviorPattern repaired(const BehaviorPattern& p) {
  BehaviorPattern r = p;
  if (!std::isfinite(r.confidence)) r.confidence = 0.0f;
  if (!std::isfinite(r.stability_score)) r.stability_score = 0.0f;
  for (BehaviorStep& s : r.steps) {
    std::erase_if(s.drag_path, [](const std::array<double, 2>& pt) {
      return !std::isfinite(pt[0]) || !std::isfinite(pt[1]);
    });
  }
  return r;
}

}  // namespace

Path patterns_dir() {
  Path dir = data_dir() / "patterns";
  (void)fs::create_dirs(dir);
  return dir;
}

Path pattern_file(std::string_view id) { return patterns_dir() / (std::string(id) + ".json"); }

bool is_pattern_file_name_of(std::string_view file_name, std::string_view id) {
  constexpr std::string_view kExtension = ".json";
  return is_safe_id(id) && file_name.size() == id.size() + kExtension.size() &&
         file_name.starts_with(id) && file_name.ends_with(kExtension);
}

std::vector<LoadedPattern> load_all_pattern_files(PatternStore& store) {
  const std::shared_ptr<const PatternSnapshot> snapshot = store.snapshot();
  std::vector<LoadedPattern> out;
  out.reserve(snapshot->size());
  for (size_t i = 0; i < snapshot->size(); ++i) out.push_back(snapshot->file(i));
  return out;
}

std::vector<BehaviorPattern> load_all_patterns(PatternStore& store) {
  const std::shared_ptr<const PatternSnapshot> snapshot = store.snapshot();
  std::vector<BehaviorPattern> out;
  out.reserve(snapshot->size());
  for (size_t i = 0; i < snapshot->size(); ++i) out.push_back((*snapshot)[i]);
  return out;
}

Result<BehaviorPattern> deserialize_pattern(std::string_view text) {
  return json::read<BehaviorPattern>(text);
}

Result<BehaviorPattern> deserialize_counted_pattern(std::string_view text, uint64_t steps) {
  BehaviorPattern p;
  p.steps.resize(static_cast<size_t>(steps));
  if (deserialize_pattern_into(text, p)) return p;
  return deserialize_pattern(text);  // the same failure, with its text
}

bool deserialize_pattern_head(std::string_view text, PatternHead& into) {
  HeadRead read;
  json::TextSource s(text);
  if (!json::Codec<HeadRead>::read(s, read) || !s.finish()) return false;
  into = std::move(static_cast<PatternHead&>(read));
  return true;
}

Result<uint64_t> count_pattern_steps(std::string_view text, uint64_t limit) {
  json::TextSource s(text);
  uint64_t n = 0;
  const auto count_list = [&]() -> bool {
    if (!s.begin_array(json::Codec<std::vector<BehaviorStep>>::expecting)) return false;
    for (;;) {
      const int r = s.next_element();
      if (r < 0) return false;
      if (r == 0) return true;
      if (n == limit) {  // one more than the limit: counting stops here
        ++n;
        return true;
      }
      ++n;
      if (!s.skip_value()) return false;
    }
  };
  if (s.peek() == json::Next::Array) {
    if (!s.begin_array(json::Record<BehaviorPattern>::name)) return err(s.error());
    for (size_t field = 0;; ++field) {
      const int r = s.next_element();
      if (r < 0) return err(s.error());
      if (r == 0) return err("no steps");
      if (field == kStepsField) break;
      if (!s.skip_value()) return err(s.error());
    }
  } else {
    if (!s.begin_object(json::Record<BehaviorPattern>::name)) return err(s.error());
    for (;;) {
      std::string_view key;
      const int r = s.next_key_view(key);
      if (r < 0) return err(s.error());
      if (r == 0) return err("missing field `steps`");
      if (!s.begin_member_value()) return err(s.error());
      if (key == "steps") break;
      if (!s.skip_value()) return err(s.error());
    }
  }
  if (!count_list()) return err(s.error());
  return n;
}

bool deserialize_pattern_into(std::string_view text, BehaviorPattern& into) {
  // A record read that succeeds sets every field (a missing one to its empty or absent value), so
  // nothing of the text read before stays.
  json::TextSource s(text);
  return json::Codec<BehaviorPattern>::read(s, into) && s.finish();
}

void serialize_pattern(json::Writer& w, const BehaviorPattern& p) {
  if (needs_repair(p)) {
    json::write(w, repaired(p));
  } else {
    json::write(w, p);
  }
}

std::string serialize_pattern(const BehaviorPattern& p) {
  json::Writer w(true);
  serialize_pattern(w, p);
  return w.take();
}

Status write_pattern_file(PatternStore& store, const BehaviorPattern& p) {
  if (!is_safe_id(p.id)) return err(invalid_id_text(p.id));
  const Path file = pattern_file(p.id);
  const std::string text = serialize_pattern(p);
  Status written = fs::write_file_atomic(file, text);
  // The held patterns follow the program's own writes at once; a failed write may still have
  // changed nothing, so the file is read afresh next time.
  if (written.ok()) {
    store.note_file_written(file, text);
  } else {
    store.forget_file(file);
  }
  return written;
}

}  // namespace orvela::store
