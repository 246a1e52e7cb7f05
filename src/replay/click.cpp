#include "replay/click.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "desktop/foreground.h"
#include "platform/input.h"
#include "replay/anchor.h"
#include "replay/environment.h"
#include "replay/focus.h"
#include "replay/log_numbers.h"
#include "replay/performers.h"
#include "replay/reports.h"
#include "replay/screen_labels.h"
#include "replay/takeover.h"
#include "replay/target.h"
#include "replay/verify.h"
#include "replay/waits.h"
#include "store/app_name.h"
#include "store/data_dir.h"
#include "store/memory.h"
#include "store/replay_memory.h"

namespace orvela::replay {
namespace {

using platform::Point;
using platform::PointerButton;

constexpr std::string_view kDestructiveWords[] = {"delete", "remove", "clear", "reset", "format",
                                                  "uninstall", "drop", "erase", "wipe", "terminate"};

// A failed click on a destructive label ends the run with this text, as its error too.
constexpr const char* kDangerousPrefix = "⚠️ Dangerous action '";
constexpr const char* kDangerousSuffix = "' failed — paused for safety";

// How many characters of a screen description the debug line shows.
constexpr size_t kVisionContextChars = 100;

// a − b, held inside the 32-bit range.
int32_t minus(int32_t a, int32_t b) {
  const int64_t v = int64_t{a} - b;
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The first `max_chars` characters of a text.
std::string first_chars(std::string_view s, size_t max_chars) {
  size_t at = 0;
  for (size_t n = 0; n < max_chars && at < s.size(); ++n) at += utf8::step(s, at).len;
  return std::string(s.substr(0, at));
}

std::string labels_debug(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (size_t k = 0; k < labels.size(); ++k) {
    if (k) out += ", ";
    out += debug_quote(labels[k]);
  }
  return out + "]";
}

// The process name for error reports: the front process's name after its last "/" or "\".
std::string report_process_name(const platform::Platform& p, desktop::DesktopMemory& memory) {
  const std::optional<std::string> name = target_process_name(p, memory);
  if (!name) return {};
  const size_t cut = name->find_last_of("/\\");
  return cut == std::string::npos ? *name : name->substr(cut + 1);
}

// How the click of a left-click step came out.
struct Outcome {
  enum class Kind { success, failure };
  Kind kind = Kind::failure;
  bool by_invoke = false;       // a success of click_label_verified
  std::string error_kind;       // for a failure
};

Outcome failure(std::string kind) { return Outcome{Outcome::Kind::failure, false, std::move(kind)}; }

Outcome from_smart_click(const Status& s, bool by_invoke) {
  if (s.ok()) return Outcome{Outcome::Kind::success, by_invoke, {}};
  return failure(text::starts_with(s.error(), "Refused") ? kErrorRefused : kErrorInputFailed);
}

uint32_t earlier_failures(const store::ReplayMemory& m, size_t i) {
  const size_t n = static_cast<size_t>(std::count_if(m.failures.begin(), m.failures.end(),
                                                     [&](const store::StepFailure& f) { return f.step_index == i; }));
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Appends a failure entry of step i to the memory, its retry count one more than the step's earlier
// entries.
void add_failure_entry(store::ReplayMemory& m, size_t i, const store::BehaviorStep& step, std::string error) {
  store::StepFailure f;
  f.step_index = i;
  f.action_type = step.action_type;
  if (!step.click_labels.empty()) f.label = step.click_labels.front();
  f.error = std::move(error);
  f.ts = now_ms();
  f.retry_count = std::min(earlier_failures(m, i), std::numeric_limits<uint32_t>::max() - 1) + 1;
  m.failures.push_back(std::move(f));
}

void add_success(store::ReplayMemory& m, size_t i) {
  if (std::find(m.successes.begin(), m.successes.end(), i) == m.successes.end()) m.successes.push_back(i);
}

// The recorded point times the replay's scale: unrounded, and in whole pixels.
struct ScaledPoint {
  double sx = 0;
  double sy = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// The point is rounded to the nearest whole pixel before any check.
ScaledPoint scaled_point(const store::BehaviorStep& step, double scale) {
  ScaledPoint s;
  s.sx = step.click_x.value_or(0.0) * scale;
  s.sy = step.click_y.value_or(0.0) * scale;
  s.x = platform::round_pixel(s.sx);
  s.y = platform::round_pixel(s.sy);
  return s;
}

// Whether the step's earlier entries include the person's own choice to skip it.
bool skipped_by_person(const store::ReplayMemory& m, size_t i) {
  return std::any_of(m.failures.begin(), m.failures.end(), [&](const store::StepFailure& f) {
    return f.step_index == i && f.action_type == kSkipActionType;
  });
}

class LeftClick {
 public:
  LeftClick(const RunContext& run, ReplayJob& job, size_t i, std::string_view app, bool& no_effect,
            const ScaledPoint& at, std::optional<Fingerprint> before)
      : run_(run),
        p_(run.platform),
        job_(job),
        step_(job.steps[i]),
        i_(i),
        n_(static_cast<uint32_t>(std::min<size_t>(i + 1, UINT32_MAX))),
        app_(app),
        no_effect_(no_effect),
        before_(std::move(before)),
        sx_(at.sx),
        sy_(at.sy),
        x_(at.x),
        y_(at.y) {
    if (!step_.click_labels.empty()) first_label_ = step_.click_labels.front();
  }

  ClickResult run() {
    const store::BrainKnowledge brain = store::load_brain();
    // The screen is read (once per screen the run sees) only where its words can choose the rule.
    const std::vector<std::string> words = needs_screen_words(brain.rules, app_, job_.task_type, step_)
                                               ? run_.screen_words->read(p_)
                                               : std::vector<std::string>{};
    describe_screen();
    const std::optional<size_t> best = best_brain_rule(brain.rules, app_, words, job_.task_type);

    const uint32_t earlier = earlier_failures(job_.memory, i_);
    if (earlier >= 3) {
      log_line("F1: Step " + std::to_string(i_) + " failed " + std::to_string(earlier) +
               " times before — skipping");
      set_action(run_.status, "⚡ Skipping step " + std::to_string(n_) + " (failed " +
                                  std::to_string(earlier) + " times before) — learning");
      (void)finish(false);
      if (skipped_by_person(job_.memory, i_)) return ClickResult::skipped;
      // A step skipped for its failures did not work in this run either.
      add_failure(kSkippedError + std::to_string(earlier) + " times before");
      return ClickResult::not_done;
    }

    const Outcome outcome = perform(best ? &brain.rules[*best] : nullptr);
    // A stopped run reports, learns and writes nothing more.
    if (run_.stopped()) return ClickResult::not_done;
    if (outcome.kind == Outcome::Kind::failure) return after_failure(outcome.error_kind);
    return after_success(outcome.by_invoke);
  }

 private:
  // The description has no use in the step beyond the debug line. It blocks the worker for as
  // long as the model takes (within the description's own time limit).
  void describe_screen() {
    if (!run_.services.vision_model) return;
    const std::optional<std::string> model = run_.services.vision_model();
    if (!model) return;
    const std::optional<std::string> d = describe_screen_for_replay(p_, run_.services, *model);
    if (d && debug_output(p_)) log_line("Vision context: " + first_chars(*d, kVisionContextChars));
  }

  // The performers answer success only after they have invoked a control or pressed a button.
  Outcome perform(const store::BrainRule* rule) {
    // A step that knows the control it was recorded on clicks that control or nothing: neither a
    // learned rule's label nor words near the point stand in for it.
    if (step_.click_target && !step_.click_target->role.empty()) return perform_on_control(*step_.click_target);
    const std::optional<std::string> label = rule ? choose_click_label(first_label_, *rule) : std::nullopt;
    if (!label) {
      // An invocation that answered in time is its own proof, as for a rule's label.
      bool by_invoke = false;
      const Status s = smart_click_step(p_, *run_.desktop_memory, *run_.human_input, *run_.accessibility_search,
                                        step_, job_.pattern_id, run_.scale, &by_invoke);
      return from_smart_click(s, by_invoke);
    }
    set_action(run_.status, "Clicking '" + *label + "' in " + std::string(app_));
    bool by_invoke = false;
    const Status s =
        click_label_verified(p_, *run_.desktop_memory, *run_.human_input, *run_.accessibility_search, *label,
                             app_, sx_, sy_, step_.click_count, &by_invoke);
    if (run_.stopped()) return failure(kErrorFoundButFailed);
    if (s.ok()) {
      store::record_click_success(app_, *label);
      // An invocation that answered in time is its own proof; any other click is checked on the
      // screen.
      return Outcome{Outcome::Kind::success, by_invoke, {}};
    }
    store::record_click_failure(app_, *label);
    // On the Wild level the step's own identity is tried once more; a click it sent is the step's
    // outcome, checked on the screen like any other.
    if (job_.memory.risk_level == "Wild") {
      if (smart_click_step(p_, *run_.desktop_memory, *run_.human_input, *run_.accessibility_search, step_,
                           job_.pattern_id, run_.scale)
              .ok())
        return Outcome{Outcome::Kind::success, false, {}};
    }
    return failure(kErrorFoundButFailed);
  }

  Outcome perform_on_control(const store::ControlIdentity& id) {
    const std::string what = describe_identity(id);
    if (!names_a_control(id)) {
      log_line("⛔ REFUSED click: the press of step " + std::to_string(n_) + " was recorded on " + what +
               ", not on a control — not clicking");
      return failure(kErrorRefused);
    }
    const std::string shown = describe_for_person(id);
    set_action(run_.status, "Clicking " + shown + " in " + std::string(app_));
    const std::optional<FoundControl> found =
        find_recorded_control(p_, *run_.accessibility_search, id, store::step_app(step_), step_.window_title);
    if (run_.stopped()) return failure(kErrorFoundButFailed);
    if (!found) {
      log_line("⛔ Not found: " + what + " is in no window of " + text::escape_controls(app_) + " — not clicking");
      run_.status->with([&](ReplayStatus& s) {
        s.current_action = "⚠️ Step " + std::to_string(n_) + ": " + shown + " not found in " + std::string(app_);
      });
      return failure(kErrorTargetNotFound);
    }
    const platform::Point at = found->element.clickable_point.value_or(rect_centre(found->element.rect));
    log_line("Accessibility found " + what + " at (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")");
    by_identity_ = true;
    target_ = found->element;
    before_ = region_fingerprint(p_, minus(at.x, 100), minus(at.y, 60));
    const AccessibilityActivation how =
        activate_element(p_, *run_.human_input, *run_.accessibility_search, found->element, found->window,
                         step_.click_count >= 2);
    if (run_.stopped()) return failure(kErrorFoundButFailed);
    if (how == AccessibilityActivation::none) return failure(kErrorFoundButFailed);
    if (how == AccessibilityActivation::invoked) {
      log_line("✓ UIA activated " + what + " natively (invoke)");
      return Outcome{Outcome::Kind::success, true, {}};
    }
    // Checked on the screen where the click went, not at the recorded point.
    x_ = at.x;
    y_ = at.y;
    return Outcome{Outcome::Kind::success, false, {}};
  }

  void add_failure(std::string error) { add_failure_entry(job_.memory, i_, step_, std::move(error)); }

  ClickResult after_failure(const std::string& kind) {
    report_replay_error(run_.services, kind, first_label_.value_or("unknown"), app_, report_process_name(p_, *run_.desktop_memory));
    const bool dangerous = is_destructive_label(first_label_);
    add_failure(kClickFailedError);
    if (!dangerous) return finish(false);
    // A destructive action that did not happen: the steps after it would act on a screen that
    // expects it done. The run ends as failed here and can be resumed at this step.
    const std::string warning = kDangerousPrefix + first_label_.value_or("unknown") + kDangerousSuffix;
    run_.status->with([&](ReplayStatus& s) {
      s.current_action = warning;
      s.error = warning;
    });
    (void)finish(false);
    return ClickResult::failed;
  }

  ClickResult after_success(bool by_invoke) {
    store::ReplayMemory& m = job_.memory;
    if (std::find(m.successes.begin(), m.successes.end(), i_) == m.successes.end()) {
      m.successes.push_back(i_);
      store::record_experience(app_, first_label_.value_or("unknown"),
                               "UIA click worked at step " + std::to_string(i_));
    }
    wait_for_title_settle(p_, *run_.desktop_memory);
    if (by_invoke) {
      log_line("(verify) native invoke confirmed - skipping pixel check, step " + std::to_string(n_));
      no_effect_ = false;
      return finish(true);
    }
    if (x_ > 0 && y_ > 0) {
      if (verify_action_by_pixels(p_, before_, x_, y_) ||
          verify_click_by_focus(p_, x_, y_, target_ ? &*target_ : nullptr)) {
        no_effect_ = false;
        return finish(true);
      }
      // The control itself was clicked: a picture of the place is no better target.
      if (by_identity_) return no_effect_failure();
      return self_correct();
    }
    return finish(true);
  }

  ClickResult self_correct() {
    log_line("🔄 Self-correct: click at (" + std::to_string(x_) + "," + std::to_string(y_) +
             ") had no effect — searching for target by image");
    set_action(run_.status, "🔄 Step " + std::to_string(n_) + " missed — looking for the target...");
    const std::optional<std::filesystem::path> anchor = find_anchor_image(step_, job_.pattern_id);
    if (!anchor) {
      log_line("⚠️ Self-correct: no anchor image saved for this step");
      return no_effect_failure();
    }
    const std::optional<std::pair<double, double>> found = match_anchor_on_screen(p_, *anchor, x_, y_);
    if (!found) {
      log_line("⚠️ Self-correct: could not find target image on screen");
      return no_effect_failure();
    }
    const auto [fx, fy] = *found;
    log_line("🎯 Self-correct: found target by image at (" + format_real(fx) + "," + format_real(fy) +
             ") — clicking there");
    const int32_t gx = platform::round_pixel(fx);
    const int32_t gy = platform::round_pixel(fy);
    const std::optional<Fingerprint> again = region_fingerprint(p_, minus(gx, 100), minus(gy, 60));
    bool pressed = false;
    // A press only where the pointer got to, and only on the screen.
    const std::optional<std::string> unclickable = unclickable_point(p_, Point{gx, gy});
    if (unclickable) log_line("⚠️ Self-correct: " + *unclickable + " — not clicking");
    const bool moved = !unclickable && p_.injector && p_.injector->move_pointer(Point{gx, gy}).ok();
    sleep_ms(120);
    if (moved) pressed = p_.injector->send_button(PointerButton::left, true).ok();
    sleep_ms(50);
    if (pressed) (void)p_.injector->send_button(PointerButton::left, false);
    sleep_ms(400);
    if (run_.stopped()) return ClickResult::not_done;
    // A press the injector refused clicked nothing, whatever else changed the screen meanwhile.
    if (pressed && verify_action_by_pixels(p_, again, gx, gy)) {
      log_line("✅ Self-correct SUCCEEDED — target found and clicked");
      set_action(run_.status, "✅ Step " + std::to_string(n_) + " recovered — found the moved target!");
      add_success(job_.memory, i_);
      no_effect_ = false;
      return finish(true);
    }
    log_line("⚠️ Self-correct: clicked found location but still no effect");
    return no_effect_failure();
  }

  ClickResult no_effect_failure() {
    store::StepFailure f;
    f.step_index = i_;
    f.action_type = "click";
    f.label = first_label_;
    f.error = kNoEffectError;
    f.ts = now_ms();
    f.retry_count = 1;
    job_.memory.failures.push_back(std::move(f));
    (void)store::save_replay_memory(job_.pattern_id, job_.memory);
    const std::string n = std::to_string(n_);
    set_action(run_.status, "⚠️ Step " + n + " couldn't be recovered — noted for learning");
    if (no_effect_) {
      log_line("⛔ Replay stopped: 2 steps in a row had no effect — screen doesn't match recording");
      run_.status->with([&](ReplayStatus& s) {
        s.error = "Replay stopped at step " + n +
                  " — the screen didn't match the recording. Try re-recording this task.";
        s.current_action = "⛔ Stopped at step " + n + " — screen didn't match";
      });
      return ClickResult::end_of_run;
    }
    no_effect_ = true;
    (void)finish(true);
    return ClickResult::no_effect;
  }

  ClickResult finish(bool done) {
    if (!done) {
      wait_for_title_settle(p_, *run_.desktop_memory);
      log_line("↩ Skipping verification for step " + std::to_string(n_) + " — no click was performed");
    }
    log_line("▶ STEP " + std::to_string(n_) + "/" + std::to_string(job_.total_steps) + " " +
             (done ? "done" : "NOT DONE (no action performed)") + " — app='" + text::escape_controls(app_) + "'");
    if (debug_output(p_)) {
      log_line("   ↳ window='" + text::escape_controls(step_.window_title) + "' labels=" +
               labels_debug(step_.click_labels));
    }
    return done ? ClickResult::done : ClickResult::not_done;
  }

  const RunContext& run_;
  const platform::Platform& p_;
  ReplayJob& job_;
  const store::BehaviorStep& step_;
  const size_t i_;
  const uint32_t n_;
  const std::string_view app_;
  bool& no_effect_;
  // Taken around the scaled point before anything else of the step.
  std::optional<Fingerprint> before_;
  // The click went to the control of the step's recorded identity: no other point stands in.
  bool by_identity_ = false;
  // The element of that identity the click went to: the focus on it confirms the click.
  std::optional<platform::Element> target_;
  const double sx_;
  const double sy_;
  int32_t x_;
  int32_t y_;
  std::optional<std::string> first_label_;
};

// A middle or right click: at the element with the step's first label, else at the recorded
// point; no verification or report. A click that did not go out is a failure entry in the memory,
// as a left click's is (unless a stop cut it short).
ClickResult other_button_click(const RunContext& run, ReplayJob& job, size_t i, std::string_view app,
                               const ScaledPoint& at, PointerButton button) {
  const platform::Platform& p = run.platform;
  const store::BehaviorStep& step = job.steps[i];
  double x = at.x;
  double y = at.y;
  const char* via = "coords";
  if (step.click_target && !step.click_target->role.empty()) {
    // The control it was recorded on, or no click at all.
    const std::optional<FoundControl> found =
        names_a_control(*step.click_target)
            ? find_recorded_control(p, *run.accessibility_search, *step.click_target, store::step_app(step),
                                    step.window_title)
            : std::nullopt;
    if (!found) {
      log_line("⛔ Not found: " + describe_identity(*step.click_target) + " is in no window of " +
               text::escape_controls(app) + " — not clicking");
      if (!run.stopped()) add_failure_entry(job.memory, i, step, kClickFailedError);
      return ClickResult::not_done;
    }
    const Point centre = found->element.clickable_point.value_or(rect_centre(found->element.rect));
    x = centre.x;
    y = centre.y;
    via = "UIA";
  } else if (!step.click_labels.empty()) {
    if (const std::optional<Point> at = find_label_in_window(
            p, *run.desktop_memory, *run.accessibility_search, step.click_labels.front(), app)) {
      x = at->x;
      y = at->y;
      via = "UIA";
    }
  }
  bool clicked = false;
  const Point target = platform::round_point(x, y);
  if (x > 0 && y > 0 && !unclickable_point(p, target)) {
    const bool moved = p.injector && p.injector->move_pointer(target).ok();
    sleep_ms(120);
    const bool pressed = moved && p.injector->send_button(button, true).ok();
    sleep_ms(60);
    if (pressed) (void)p.injector->send_button(button, false);
    sleep_ms(400);
    clicked = pressed;
    const char* what = button == PointerButton::middle ? "middle-click" : "right-click";
    log_line("> STEP " + std::to_string(i + 1) + "/" + std::to_string(job.total_steps) + " " + what +
             " at (" + no_decimals(x) + "," + no_decimals(y) + ") via " + via + " - app='" + text::escape_controls(app) + "'");
  }
  // A click that went out is done, also when a stop cuts the pause after it short.
  (void)run_sleep(run, std::clamp<uint64_t>(step.duration_ms, 150, 800));
  if (clicked) return ClickResult::done;
  if (!run.stopped()) add_failure_entry(job.memory, i, step, kClickFailedError);
  return ClickResult::not_done;
}

}  // namespace

std::optional<float> brain_rule_score(const store::BrainRule& rule, std::string_view app,
                                      const std::vector<std::string>& screen_words,
                                      std::string_view task_type) {
  if (!(rule.confidence >= 0.3f)) return std::nullopt;
  const std::string trigger = text::to_lower(rule.trigger_app);
  const std::string lower_app = text::to_lower(app);
  if (trigger != lower_app && !text::contains(lower_app, trigger)) return std::nullopt;
  float score = rule.confidence;
  if (rule.action_target) {
    const std::string target = text::to_lower(*rule.action_target);
    const bool seen = std::any_of(screen_words.begin(), screen_words.end(), [&](const std::string& w) {
      const std::string word = text::to_lower(w);
      return text::contains(word, target) || text::contains(target, word);
    });
    if (seen) score *= 1.5f;
  }
  if (!task_type.empty() && text::contains(trigger, task_type)) score *= 1.2f;
  return score;
}

std::optional<size_t> best_brain_rule(const std::vector<store::BrainRule>& rules, std::string_view app,
                                      const std::vector<std::string>& screen_words,
                                      std::string_view task_type) {
  std::optional<size_t> best;
  float best_score = 0;
  for (size_t k = 0; k < rules.size(); ++k) {
    const std::optional<float> score = brain_rule_score(rules[k], app, screen_words, task_type);
    if (!score) continue;
    if (!best || *score > best_score) {
      best = k;
      best_score = *score;
    }
  }
  return best;
}

bool needs_screen_words(const std::vector<store::BrainRule>& rules, std::string_view app, std::string_view task_type,
                        const store::BehaviorStep& step) {
  // A step that knows its control, or its own label, clicks that whatever rule is chosen.
  if ((step.click_target && !step.click_target->role.empty()) || !step.click_labels.empty()) return false;
  return std::any_of(rules.begin(), rules.end(), [&](const store::BrainRule& rule) {
    return rule.action_target && brain_rule_score(rule, app, {}, task_type).has_value();
  });
}

ClickResult click_step(const RunContext& run, ReplayJob& job, size_t i, std::string_view app, bool& no_effect) {
  const store::BehaviorStep& step = job.steps[i];
  const ScaledPoint at = scaled_point(step, run.scale);
  std::optional<Fingerprint> before = region_fingerprint(run.platform, minus(at.x, 100), minus(at.y, 60));
  if (step.middle_click_count != 0) return other_button_click(run, job, i, app, at, PointerButton::middle);
  if (step.right_click_count != 0) return other_button_click(run, job, i, app, at, PointerButton::right);
  return LeftClick(run, job, i, app, no_effect, at, std::move(before)).run();
}

bool is_destructive_label(const std::optional<std::string>& label) {
  if (!label) return false;
  const std::string lower = text::to_lower(*label);
  return std::any_of(std::begin(kDestructiveWords), std::end(kDestructiveWords),
                     [&](std::string_view w) { return text::contains(lower, w); });
}

void wait_for_title_settle(const platform::Platform& p, desktop::DesktopMemory& memory) {
  const auto title = [&p, &memory] { return desktop::foreground_window_title(p, memory).value_or(std::string()); };
  const uint64_t start = mono_ms();
  std::string last = title();
  uint64_t changed = start;
  sleep_ms(40);
  while (mono_ms() - start < 500) {
    std::string now = title();
    if (now != last) {
      last = std::move(now);
      changed = mono_ms();
      sleep_ms(50);
    } else if (mono_ms() - changed >= 200) {
      return;
    } else {
      sleep_ms(50);
    }
  }
}

}  // namespace orvela::replay
