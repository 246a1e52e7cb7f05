#include "app/commands.h"

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "app/app_state.h"
#include "app/icons.h"
#include "app/shutdown.h"
#include "base/log.h"
#include "patterns/brain_vision.h"
#include "patterns/task_groups.h"
#include "store/config.h"
#include "store/ids.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"

namespace orvela::app {

namespace {

constexpr platform::Rgba kDarkBackground{10, 10, 10, 255};
constexpr platform::Rgba kLightBackground{247, 244, 237, 255};

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

}  // namespace

void quit_app(platform::Shell& shell, RunFlags& flags) {
  log_line("Zorvik: quit_app INVOKED - the button click reached the native side");
  shell.on_ui([&] {
    flags.quitting.exchange(true);
    shell.exit(0);
  });
}

namespace {

// On the UI thread: sets every target, answers the failures in order.
std::vector<std::string> apply_app_icon(platform::Shell& shell, bool dark) {
  const platform::Image& icon = app_icon(dark);
  std::vector<std::string> errors;
  if (!shell.has_window(kMainWindow)) {
    errors.emplace_back("no main window");
  } else {
    if (Status s = shell.set_icon(kMainWindow, icon); !s.ok()) {
      errors.push_back("window icon: " + s.error());
    }
    if (Status s = shell.set_taskbar_icon(kMainWindow, icon); !s.ok()) {
      errors.push_back("taskbar icon: " + s.error());
    }
    if (Status s = shell.set_background_color(kMainWindow, dark ? kDarkBackground : kLightBackground);
        !s.ok()) {
      errors.push_back("background color: " + s.error());
    }
  }
  if (!shell.has_tray(kTrayId)) {
    errors.push_back(std::string("no tray with id ") + kTrayId);
  } else if (Status s = shell.set_tray_icon(kTrayId, icon); !s.ok()) {
    errors.push_back("tray icon: " + s.error());
  }
  return errors;
}

}  // namespace

Status set_app_icon(platform::Shell& shell, bool dark) {
  const std::vector<std::string> errors =
      shell.on_ui([&] { return apply_app_icon(shell, dark); })
          .value_or(std::vector<std::string>{platform::kEventLoopEndedText});

  std::string joined;
  for (const std::string& e : errors) {
    if (!joined.empty()) joined += "; ";
    joined += e;
  }
  log_line(std::string("Orvela: set_app_icon(dark=") + (dark ? "true" : "false") + ") -> " +
           (errors.empty() ? "ok" : joined));
  if (!errors.empty()) return err(joined);
  return {};
}

Status save_config(const std::string& worker_url, const std::string& worker_secret,
                   std::optional<bool> analytics_enabled) {
  return store::update_config([&](store::Config& c) {
    c.worker_url = worker_url;
    c.worker_secret = worker_secret;
    c.analytics_enabled = analytics_enabled;
  });
}

namespace {

// The resume point of a deleted pattern goes with it (its replay memory stays). A failure leaves
// a file that nothing offers any more (a pattern that cannot be read has no resume point): it is
// logged, and the deletion stands.
void forget_resume_point(const std::string& id) {
  if (const Status removed = store::remove_resume_point(id); !removed.ok())
    log_line("Resume point of " + id + " NOT removed: " + removed.error());
}

}  // namespace

Status delete_pattern(store::PatternStore& patterns, const store::RunningReplays& running,
                      const std::string& id) {
  if (!store::is_safe_id(id)) return err(store::invalid_id_text(id));
  // A replay is started by the name of the file it reads ("{id}.json"): that run keeps saving
  // under the id.
  if (running.running_for(id)) return err(store::kReplayRunningText);
  const std::filesystem::path file = store::pattern_file(id);
  if (!file_exists(file)) {
    forget_resume_point(id);
    return {};
  }
  Status removed = patterns.remove_file(file);
  if (removed.ok()) forget_resume_point(id);
  return removed;
}

namespace {

// Collects the failures of a deletion that goes on past them, joined with "; ".
class Failures {
 public:
  void add(const Status& s) {
    if (s.ok()) return;
    if (!text_.empty()) text_ += "; ";
    text_ += s.error();
  }
  Status status() const {
    if (text_.empty()) return {};
    return err(text_);
  }

 private:
  std::string text_;
};

// Deletes a merged group with everything its members hold: the files of every pattern of a
// member task type, with their resume points and replay memory; the recordings that the merged
// group lists, with their session folders; the brain rules that only those patterns made; and,
// once all that is gone, the merge itself. A failure does not stop the others, and keeps the
// merge, so that a member pattern whose file stays is still listed under it and its deletion can be
// asked again.
Status delete_merged_group(const patterns::Services& services, const std::string& key,
                           const patterns::MergedGroup& merged) {
  store::PatternStore& pattern_store = *services.patterns;
  const std::set<std::string, std::less<>> members(merged.members.begin(), merged.members.end());
  const std::shared_ptr<const store::PatternSnapshot> patterns = pattern_store.snapshot();
  std::vector<const store::LoadedPattern*> group;
  for (size_t i = 0; i < patterns->size(); ++i) {
    const store::LoadedPattern& loaded = patterns->file(i);
    if (!members.contains(loaded.pattern.task_type)) continue;
    if (services.running_replays->running_for(loaded.file.stem().string())) {
      return err(store::kReplayRunningText);
    }
    group.push_back(&loaded);
  }
  const std::vector<store::Box_> boxes =
      patterns::boxes_of_group(pattern_store, *services.boxes, *services.group_meta, key);

  Failures failures;
  std::vector<store::BehaviorPattern> removed;
  for (const store::LoadedPattern* loaded : group) {
    if (file_exists(loaded->file)) {
      const Status gone = pattern_store.remove_file(loaded->file);
      failures.add(gone);
      if (!gone.ok()) continue;
    }
    removed.push_back(loaded->pattern);
    // What was learned about the pattern lives under the name of its file (never saved under an
    // unsafe one).
    const std::string id = loaded->file.stem().string();
    if (!store::is_safe_id(id)) continue;
    failures.add(store::remove_resume_point(id));
    failures.add(store::remove_replay_memory(id));
  }

  std::vector<std::string> ids;
  ids.reserve(boxes.size());
  for (const store::Box_& b : boxes) ids.push_back(b.id);
  if (!ids.empty()) failures.add(patterns::delete_boxes(ids));

  if (!removed.empty()) {
    const Result<patterns::BrainKnowledge> brain =
        patterns::rebuild_brain_rules_without(pattern_store, removed);
    if (!brain.ok()) failures.add(err(brain.error()));
  }

  Status done = failures.status();
  if (done.ok()) done = patterns::forget_merged_group(key);
  if (!done.ok()) log_line("Merged group " + key + " NOT deleted whole: " + done.error());
  return done;
}

}  // namespace

Status delete_pattern_group(const patterns::Services& services, const std::string& task_type,
                            const std::string& /*dominant_app*/) {
  store::PatternStore& pattern_store = *services.patterns;
  // The key of a merged group names no task type of its own: it stands for its members.
  if (std::optional<patterns::MergedGroup> merged =
          patterns::find_merged_group(*services.group_meta, task_type)) {
    return delete_merged_group(services, task_type, *merged);
  }
  // Each pattern's own file goes: the id inside a file may name another pattern's file.
  const std::shared_ptr<const store::PatternSnapshot> patterns = pattern_store.snapshot();
  std::vector<const store::LoadedPattern*> group;
  for (size_t i = 0; i < patterns->size(); ++i) {
    const store::LoadedPattern& loaded = patterns->file(i);
    const store::BehaviorPattern& p = loaded.pattern;
    // A group holds every recording of its task type, whichever application each was mostly in.
    if (p.task_type != task_type) continue;
    // A replay is started by the name of the file it reads ("{id}.json").
    if (services.running_replays->running_for(loaded.file.stem().string())) {
      return err(store::kReplayRunningText);
    }
    group.push_back(&loaded);
  }
  for (const store::LoadedPattern* loaded : group) {
    if (file_exists(loaded->file) && pattern_store.remove_file(loaded->file).ok()) {
      forget_resume_point(loaded->file.stem().string());
    }
  }
  return {};
}

json::Value last_pattern_match(const patterns::LastMatchSlot& slot) {
  return slot->with([](const std::optional<patterns::LastPatternMatch>& m) -> json::Value {
    if (!m) return json::Value();
    json::Object o;  // built on the fly: "confidence" before "task"
    o.emplace("task", json::Value(m->task));
    o.emplace("confidence", json::Value(m->confidence));  // widened exactly to 64 bits
    return json::Value(std::move(o));
  });
}

}  // namespace orvela::app
