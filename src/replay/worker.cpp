#include "replay/worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "desktop/foreground.h"
#include "platform/input.h"
#include "replay/click.h"
#include "replay/end_state.h"
#include "replay/environment.h"
#include "replay/focus.h"
#include "replay/gate.h"
#include "replay/launch.h"
#include "replay/reports.h"
#include "replay/steps.h"
#include "replay/takeover.h"
#include "replay/waits.h"
#include "store/app_name.h"
#include "store/data_dir.h"
#include "store/memory.h"
#include "store/replay_memory.h"

namespace orvela::replay {
namespace {

// The recorder pill's window.
constexpr const char* kPillLabel = "recorder";

// Whole seconds since a moment of mono_ms.
uint64_t whole_seconds_since(uint64_t start_ms) {
  const uint64_t now = mono_ms();
  return now > start_ms ? (now - start_ms) / 1000 : 0;
}

// Pop-ups the run answers with Enter, in the order they are looked for in the title of the window
// in front (lower-cased). Security prompts are never answered: the run waits for the person.
constexpr std::string_view kPopups[] = {"microsoft visual c++ runtime", "program compatibility assistant"};

constexpr std::string_view kLoginWords[] = {"sign in", "log in", "login", "password",
                                            "authenticate"};

bool has_login_word(const std::string& title) {
  const std::string lower = text::to_lower(title);
  for (std::string_view w : kLoginWords) {
    if (text::contains(lower, w)) return true;
  }
  return false;
}

// Undoes what a run takes from the person, at whatever end the run comes to: the human-input
// hooks, the pill's click-through, the keep-awake request and the pattern's running mark.
class RunHold {
 public:
  explicit RunHold(const RunContext& run) : run_(run) {}
  ~RunHold() { release_all(); }
  RunHold(const RunHold&) = delete;
  RunHold& operator=(const RunHold&) = delete;

  // False when the person's input cannot be watched: nothing of the run may be injected then.
  bool begin(std::shared_ptr<void> running_mark) {
    mark_ = std::move(running_mark);
    if (run_.platform.session) {
      Result<std::shared_ptr<platform::Session::KeepAwakeRequest>> awake =
          run_.platform.session->keep_awake();
      if (awake.ok()) {
        awake_ = std::move(awake.value());
      } else {
        log_line("Replay: could not keep the display awake: " + awake.error());
      }
    }
    if (Status hooked = run_.human_input->start_hooks(run_.platform); !hooked.ok()) {
      log_line("Replay: " + hooked.error());
      return false;
    }
    hooks_ = true;
    set_pill_click_through(true, true);
    pill_through_ = true;
    return true;
  }

  // Lets the pill receive the mouse (false) or pass it through (true), with the pill style applied
  // after it when `style`.
  void set_pill_click_through(bool through, bool style) const {
    std::shared_ptr<platform::Shell> shell = run_.services.shell.lock();
    if (!shell) return;
    // Queued on the shell's thread; the worker never waits for it.
    std::weak_ptr<platform::Shell> weak = run_.services.shell;
    shell->post([weak, through, style] {
      std::shared_ptr<platform::Shell> s = weak.lock();
      if (!s || !s->has_window(kPillLabel)) return;
      (void)s->set_ignore_cursor_events(kPillLabel, through);
      if (style) (void)s->apply_pill_style(kPillLabel);
    });
  }

  // Stops the hooks and makes the pill clickable again.
  void release_input(bool style) {
    if (run_.gate) run_.gate->release_held();
    if (hooks_) {
      hooks_ = false;
      run_.human_input->stop_hooks();
    }
    if (pill_through_) {
      pill_through_ = false;
      set_pill_click_through(false, style);
    }
  }

  void drop_mark() { mark_.reset(); }
  void drop_keep_awake() { awake_.reset(); }

  void release_all() {
    release_input(true);
    drop_mark();
    drop_keep_awake();
  }

 private:
  const RunContext& run_;
  std::shared_ptr<void> mark_;
  std::shared_ptr<platform::Session::KeepAwakeRequest> awake_;
  bool hooks_ = false;
  bool pill_through_ = false;
};

// How one step ends for the loop.
enum class StepEnd {
  next,      // go on with the next step
  stopped,   // a click step stopped the run: the end of the run, not a success
  finished,  // the run has ended (cancelled or failed) and has been wound up
};

// The run's context with the gate's injector in place of the platform's.
RunContext gated_context(const RunContext& run) {
  RunContext gated = run;
  if (!gated.control) gated.control = std::make_shared<RunControl>();
  return gated;
}

class Worker {
 public:
  Worker(const RunContext& run, ReplayJob job, const ClickPerformer& click)
      : run_(gated_context(run)), p_(run_.platform), job_(std::move(job)), click_(click), hold_(run_) {
    InputGate::Hooks hooks;
    hooks.pause_for_person = [this] { return person_pause(); };
    hooks.bring_forward = [this](const store::AppName& app) {
      return bring_step_app_forward(run_, app);
    };
    run_.gate = std::make_shared<InputGate>(run.platform, run_.control, run_.status, run_.human_input,
                                            std::move(hooks), run_.accessibility_search->shared_workers());
    run_.platform.injector = run_.gate->injector();
  }

  void run() {
    // A takeover noticed after the last run's final check belongs to that run.
    run_.human_input->takeover.store(false);
    if (!hold_.begin(std::move(job_.running_mark))) {
      end_failed(kNoHookText);
      return;
    }

    for (int c = 3; c >= 1; --c) {
      set_action(run_.status, "Starting in " + std::to_string(c) + " seconds...");
      if (!run_sleep(run_, 1000)) {
        end_cancelled();
        return;
      }
    }

    const size_t from = static_cast<size_t>(
        std::min<uint64_t>(job_.resume_step.value_or(0), job_.steps.size()));
    StepEnd end = StepEnd::next;
    for (size_t i = from; i < job_.steps.size() && end == StepEnd::next; ++i) end = step(i);
    if (end == StepEnd::finished) return;
    // A stop that came during the last step is no success either.
    if (run_.stopped()) {
      end_cancelled();
      return;
    }
    end_run(/*stopped=*/end == StepEnd::stopped);
  }

 private:
  // The error the status holds (a click step that ends the run as failed sets it).
  std::string status_error() {
    return run_.status->with([](ReplayStatus& s) { return s.error.value_or(std::string()); });
  }

  void save_memory() {
    (void)store::save_replay_memory(job_.pattern_id, job_.memory);
    last_memory_save_ = std::chrono::steady_clock::now();
  }

  // Saves the whole memory when the interval has passed since the last save.
  void save_memory_in_a_while() {
    if (std::chrono::steady_clock::now() - last_memory_save_ >= job_.memory_save_interval) save_memory();
  }

  // The step a resume starts at: written at once, in its own small file, and kept in the memory
  // for its next save.
  void set_resume_point(std::optional<uint64_t> step) {
    job_.memory.last_incomplete_step = step;
    Status s = store::save_resume_point(job_.pattern_id, step);
    if (s.ok()) return;
    // The whole memory holds the point instead, saved now, and the small file, which would win
    // over it and may hold an older point, goes.
    if (!resume_write_failed_) log_line("Replay: the resume point could not be saved: " + s.error());
    resume_write_failed_ = true;
    const Status saved = store::save_replay_memory(job_.pattern_id, job_.memory);
    if (saved.ok()) {
      last_memory_save_ = std::chrono::steady_clock::now();
      if (store::remove_resume_point(job_.pattern_id).ok()) return;
      // Nothing to remove (a folder in its place is no resume point): the memory's point is read.
      if (store::load_resume_point(job_.pattern_id) == step) return;
    }
    if (!memory_write_failed_) {
      memory_write_failed_ = true;
      log_line("Replay: the resume point could not be kept in the replay memory either, an older one may stand" +
               (saved.ok() ? std::string() : ": " + saved.error()));
    }
  }

  void report_end(const char* event, const std::string& why) {
    log_line("📊 run " + why + " — sending " + event);
    report_replay_event(run_.services, event);
  }

  // Cancelled: the resume point names the step the run was in, unless that step was done. The
  // memory is not saved again. The texts that the run wrote after the stop (the rest of a
  // countdown or of a step) give way to the stop's own text again.
  StepEnd end_cancelled() {
    set_action(run_.status, kStoppedText);
    report_end(kEventCancelled, "cancelled");
    hold_.release_all();
    return StepEnd::finished;
  }

  StepEnd end_failed(const std::string& error) {
    run_.status->with([&](ReplayStatus& s) {
      s.running = false;
      s.error = error;
    });
    report_end(kEventFailed, "failed");
    hold_.release_all();
    return StepEnd::finished;
  }

  // The end after the last step, after a resume past the end, or after a click step stopped the
  // run. A stopped run keeps its resume point and is reported as failed; a run that reached its
  // end keeps none, and is complete only when every step was done.
  void end_run(bool stopped) {
    hold_.release_input(/*style=*/false);
    if (!run_sleep(run_, 500)) {
      if (!stopped) set_resume_point(std::nullopt);
      end_cancelled();
      return;
    }
    const bool end_ok = end_state_ok();
    const std::string ok_text = end_ok ? "true" : "false";
    const size_t not_done = not_done_.size();
    if (stopped) {
      log_line("📊 run stopped — sending replay_failed (end_state_ok=" + ok_text + ")");
      report_replay_event(run_.services, kEventFailed);
    } else if (not_done > 0) {
      log_line("📊 run finished with " + std::to_string(not_done) +
               " steps not done — sending replay_failed (end_state_ok=" + ok_text + ")");
      report_replay_event(run_.services, kEventFailed);
      set_resume_point(std::nullopt);
    } else if (!end_ok) {
      // Every step went out, but the screen is not where the person's task ended: no success.
      log_line("📊 run finished with its end state not confirmed — sending replay_failed");
      report_replay_event(run_.services, kEventFailed);
      set_resume_point(std::nullopt);
    } else {
      log_line("📊 run completed — sending replay_success (end_state_ok=" + ok_text + ")");
      report_replay_event(run_.services, kEventSuccess);
      set_resume_point(std::nullopt);
    }
    save_memory();
    hold_.drop_mark();
    const store::ReplayMemory& m = job_.memory;
    const uint64_t at_step = job_.memory.last_incomplete_step.value_or(0) + 1;
    run_.status->with([&](ReplayStatus& s) {
      s.running = false;
      // A stopped run keeps the text that says where and why it stopped, and never ends without
      // an error, which is how the pages tell a failed run from a finished one.
      if (stopped) {
        if (!s.error) s.error = "Replay stopped at step " + std::to_string(at_step) + " before its end";
        return;
      }
      if (not_done > 0) {
        const std::string problems = kProblemsPrefix + std::to_string(not_done) + " of " +
                                     std::to_string(job_.total_steps) + " steps did not work (run #" +
                                     std::to_string(m.run_count) + ")";
        s.current_action = problems;
        s.error = problems;
        return;
      }
      if (!end_ok) {
        const std::string problems = kProblemsPrefix + std::string(kEndStateNotConfirmed) + " (run #" +
                                     std::to_string(m.run_count) + ")";
        s.current_action = problems;
        s.error = problems;
        return;
      }
      s.current_action = "Replay complete ✓ (run #" + std::to_string(m.run_count) + ", " +
                         std::to_string(m.failures.size()) + " failures learned)";
    });
    hold_.drop_keep_awake();
  }

  // The program behind the window in front, when it has a name and that name matches `app`.
  std::optional<std::string> front_process_matching(const std::string& app) {
    std::optional<std::string> process = target_process_name(p_, *run_.desktop_memory);
    if (!process || text::to_lower(*process).empty() || !names_match(*process, app)) return std::nullopt;
    return process;
  }

  bool end_state_ok() {
    // The person's task ended with its application's windows away from the front: so must the run's.
    if (job_.end_app && job_.end_app->empty()) {
      const store::AppName last = job_.steps.empty() ? store::AppName() : store::step_app(job_.steps.back());
      return no_app_window_in_front(p_, *run_.desktop_memory, last);
    }
    // Where the recording knows the window the task ended in, that window must be in front.
    if (job_.end_app && job_.end_kind && job_.end_title) {
      return end_window_in_front(p_, *run_.desktop_memory,
                                 EndWindow{pattern_app(*job_.end_app), *job_.end_kind, *job_.end_title},
                                 job_.variables);
    }
    const std::string& dominant = job_.end_app ? *job_.end_app : job_.dominant_app;
    if (const std::optional<std::string> process = front_process_matching(dominant)) {
      log_line("End-state check: PASS by process '" + text::escape_controls(*process) + "' (expected '" +
               text::escape_controls(dominant) + "')");
      return true;
    }
    const store::AppName expected = pattern_app(dominant);
    const std::optional<std::string> current_app = front_app_name(expected);
    if (!current_app) return false;
    const std::string& current = *current_app;
    const bool ok = expected.program ? store::same_app_name(current, dominant) : names_match(current, dominant);
    log_line("End-state check: expected '" + text::escape_controls(dominant) + "', got '" +
             text::escape_controls(current) + "' — " +
             (ok ? "✓ PASS" : "✗ FAIL"));
    return ok;
  }

  // The pause while the person uses the mouse or keyboard: the pill takes the mouse so that its
  // Stop can be reached, and the run goes on once the person has left both alone for 3 s. False
  // when the run was stopped meanwhile.
  bool person_pause() {
    mark_person_stepped_in();
    hold_.set_pill_click_through(false, true);
    set_action(run_.status, kPausedText);
    for (;;) {
      if (run_.stopped()) return false;
      if (!run_sleep(run_, 200)) return false;
      if (!run_.human_input->recent_person_input(3000)) break;
    }
    hold_.set_pill_click_through(true, true);
    set_action(run_.status, kResumingText);
    return true;
  }

  // Waits while `asking` says a permission prompt is up (polled every 500 ms); fails the run after
  // more than 60 whole seconds.
  template <class Asking>
  StepEnd wait_for_permission(Asking asking) {
    set_action(run_.status, kPermissionText);
    const uint64_t start = mono_ms();
    for (;;) {
      if (!run_sleep(run_, 500)) return end_cancelled();
      if (!asking()) break;
      if (whole_seconds_since(start) > 60) return end_failed(kPermissionTimeoutText);
    }
    log_line("P30: UAC prompt dismissed — resuming replay");
    if (!run_sleep(run_, 500)) return end_cancelled();
    return StepEnd::next;
  }

  // While a security prompt is up (security_prompt_up), the run waits for the person.
  StepEnd wait_for_security_prompt() {
    if (!security_prompt_up(p_)) return StepEnd::next;
    log_line("Security prompt up, waiting for the person");
    return wait_for_permission([this] { return security_prompt_up(p_); });
  }

  // A security prompt is left to the person; the pop-up in front is answered with one Enter.
  StepEnd handle_popup() {
    if (StepEnd e = wait_for_security_prompt(); e != StepEnd::next) return e;
    const std::optional<std::string> title = desktop::foreground_window_title(p_, *run_.desktop_memory);
    if (!title) return StepEnd::next;
    const std::string lower = text::to_lower(*title);
    for (const std::string_view popup : kPopups) {
      if (!text::contains(lower, popup)) continue;
      // The Enter goes to that pop-up alone.
      if (const std::optional<platform::WindowHandle> popup_window = desktop::target_window(p_, *run_.desktop_memory)) {
        run_.gate->begin_window(*popup_window);
      }
      if (p_.injector) (void)p_.injector->send_key(platform::vk::kReturn, true);
      const bool slept = run_sleep(run_, 100);
      if (p_.injector) (void)p_.injector->send_key(platform::vk::kReturn, false);
      run_.gate->end_scope();
      if (!slept || !run_sleep(run_, 300)) return end_cancelled();
      log_line("Brain 2: auto-dismissed popup: " + text::escape_controls(*title));
      break;
    }
    return StepEnd::next;
  }

  // False when the run was stopped during the wait.
  bool wait_for_login() {
    const std::optional<std::string> title = desktop::foreground_window_title(p_, *run_.desktop_memory);
    if (!title || !has_login_word(*title)) return true;
    set_action(run_.status, kLoginText);
    const uint64_t start = mono_ms();
    for (;;) {
      if (!run_sleep(run_, 2000)) return false;
      if (whole_seconds_since(start) > 60) return true;
      const std::optional<std::string> now = desktop::foreground_window_title(p_, *run_.desktop_memory);
      if (!now || has_login_word(*now)) continue;
      log_line("Login complete — resuming replay");
      return run_sleep(run_, 1000);
    }
  }

  // The run is no longer one the person left alone.
  void mark_person_stepped_in() {
    run_.status->with([](ReplayStatus& s) { s.person_stepped_in = true; });
  }

  // False when the run was stopped during the pause.
  bool take_over_check(size_t i, const std::string& app) {
    if (!run_.human_input->take_takeover()) return true;
    mark_person_stepped_in();
    set_action(run_.status, kTakeoverText);
    if (!run_sleep(run_, 5000)) return false;
    log_line("P14: Human takeover — pausing replay, correction recorded as training data");
    store::record_procedural_memory(app, i);
    return true;
  }

  // An application name of the pattern (dominant_app, end_app, app_sequence): named as the steps
  // of that name name it (a program, or a title's name); a name no step has is a program when the
  // steps were recorded with their programs.
  store::AppName pattern_app(const std::string& name) const {
    for (const store::BehaviorStep& s : job_.steps) {
      store::AppName app = store::step_app(s);
      if (store::same_app_name(app.name, name)) return app;
    }
    return programs_ ? store::AppName::of_program(name) : store::AppName(name);
  }

  // The application name of the window in front, by the rule of `app`; none when no window is.
  std::optional<std::string> front_app_name(const store::AppName& app) {
    const std::optional<std::string> title = desktop::foreground_window_title(p_, *run_.desktop_memory);
    if (!title) return std::nullopt;
    if (!app.program) return store::app_from_title(*title);
    return desktop::foreground_window_program(p_, *run_.desktop_memory).value_or(std::string());
  }

  // Brings the step's application forward: an activation of its window, no input.
  bool bring_forward(const store::AppName& app) {
    run_.gate->begin_forward();
    const bool came = bring_step_app_forward(run_, app);
    run_.gate->end_scope();
    return came;
  }

  // After a left click: whether the window in front still belongs to the workflow. False when the
  // run was stopped meanwhile.
  bool wrong_screen_check(size_t i, const store::BehaviorStep& step) {
    const size_t last = job_.steps.size() - 1;
    const store::AppName expected_app = store::step_app(job_.steps[std::min(i + 1, last)]);
    const std::string& expected = expected_app.name;
    bool right = front_process_matching(expected).has_value();
    std::string current;
    if (!right) {
      const std::optional<std::string> front = front_app_name(expected_app);
      if (!front) {
        right = true;
      } else {
        current = *front;
        // Names of programs are compared whole; names taken from titles loosely, as they always were.
        const auto same = [&](const std::string& a) {
          return expected_app.program ? store::same_app_name(current, a) : names_match(current, a);
        };
        right = same(expected) || current == kOwnAppName || current == kDesktopAppName || current.empty() ||
                (expected_app.program == programs_ &&
                 std::any_of(job_.app_sequence.begin(), job_.app_sequence.end(), same));
      }
    }
    if (right) return run_sleep(run_, std::clamp<uint64_t>(step.duration_ms, 150, 800));
    log_line("Reflection: expected '" + text::escape_controls(expected) + "', got '" +
             text::escape_controls(current) + "' — outside workflow");
    set_action(run_.status, "⚠️ Wrong screen — auto-recovering, switching to " + expected + "...");
    if (!bring_forward(expected_app)) return run_sleep(run_, 3000);
    return !run_.stopped();
  }

  uint32_t retry_count_for(size_t i) const {
    const size_t earlier = static_cast<size_t>(
        std::count_if(job_.memory.failures.begin(), job_.memory.failures.end(),
                      [&](const store::StepFailure& f) { return f.step_index == i; }));
    return static_cast<uint32_t>(std::min<size_t>(earlier, std::numeric_limits<uint32_t>::max() - 1) + 1);
  }

  // A step that was not done: counted for the end, shown in the status, and kept in the memory
  // (a click step keeps its own entry).
  void note_not_done(size_t i, uint32_t n, const store::BehaviorStep& step, std::optional<std::string> why) {
    not_done_.push_back(n);
    run_.status->with([&](ReplayStatus& s) { s.steps_not_done = not_done_; });
    if (!why) return;
    store::StepFailure f;
    f.step_index = i;
    f.action_type = step.action_type;
    f.error = std::move(*why);
    f.ts = now_ms();
    f.retry_count = retry_count_for(i);
    log_line("> STEP " + std::to_string(n) + "/" + std::to_string(job_.total_steps) + " " +
             text::escape_controls(step.action_type) + " NOT DONE - " + text::escape_controls(f.error));
    job_.memory.failures.push_back(std::move(f));
  }

  // Performs the step's action in the gate's step scope. Answers whether it was done, with the
  // reason it was not (none when the step wrote its own memory entry), or the end of the run.
  struct Performed {
    StepEnd end = StepEnd::next;
    bool done = true;
    std::optional<std::string> why;
    bool counted = true;  // a step the person chose to skip is not counted
  };

  Performed perform(size_t i, uint32_t n, const store::BehaviorStep& step, const std::string& app, bool in_front) {
    const std::string& action = step.action_type;
    Performed out;
    const auto from_status = [&](const Status& s) {
      if (!s.ok()) {
        out.done = false;
        out.why = s.error();
      }
    };
    if (action == "click") {
      const ClickResult r = click_(run_, job_, i, app, no_effect_);
      // Text typed after a click went into the control clicked: when that control was not
      // clicked, or the click did not take, the text would land in whatever field has the focus.
      const bool missed = r == ClickResult::not_done || r == ClickResult::failed || r == ClickResult::no_effect;
      click_missed_in_ = missed ? std::optional<std::string>(app) : std::nullopt;
      switch (r) {
        case ClickResult::done: break;
        case ClickResult::no_effect:
        case ClickResult::not_done: out.done = false; break;
        case ClickResult::skipped: out.done = false; out.counted = false; break;
        case ClickResult::failed: {
          out.done = false;
          if (run_.stopped()) break;
          note_not_done(i, n, step, std::nullopt);
          set_resume_point(i);
          save_memory();  // the failure the step noted
          out.end = end_failed(status_error());
          break;
        }
        case ClickResult::end_of_run: out.done = false; out.end = StepEnd::stopped; break;
      }
    } else if (action == "scroll") {
      from_status(scroll_step(run_, step, n, app, job_));
    } else if (action == "drag") {
      from_status(drag_step(run_, step, n, app, job_));
    } else if (action == "type") {
      if (click_missed_in_ == app) {
        from_status(err(kTypingAfterMissedClick));
      } else if (in_front) {
        run_.gate->expect_focus(step.focus_target);
        from_status(type_step(run_, step, n, app, job_));
      } else {
        // A type step whose application is not in front types nothing.
        from_status(err(not_in_front_text(app)));
      }
    } else {
      if (!wait_step(run_, step, n, app, job_)) out.done = false;
    }
    // The typing is held back only up to the next step that was done.
    if (out.done) click_missed_in_.reset();
    return out;
  }

  StepEnd step(size_t i) {
    const store::BehaviorStep& step = job_.steps[i];
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(i + 1, UINT32_MAX));
    const store::AppName step_app = store::step_app(step);
    const std::string& app = step_app.name;
    const std::string of_total = std::to_string(n) + "/" + std::to_string(job_.total_steps);

    if (run_.stopped()) return end_cancelled();
    if (!run_.human_input->hook_healthy()) return end_failed(kNoHookText);
    if (run_.human_input->recent_human_input(2000) && !person_pause()) return end_cancelled();
    if (const std::optional<uint64_t> age = run_.human_input->human_input_age_ms(); age && *age < 3000) {
      log_line("P14: human input " + std::to_string(*age) + "ms ago (pause threshold 2000ms - " +
               (*age < 2000 ? "PAUSED above" : "NOT paused, too old") + ")");
    }

    set_resume_point(i);
    // The first save of the run writes its run count and time.
    if (!memory_saved_) {
      memory_saved_ = true;
      save_memory();
    }

    if (app == kOwnAppName) return StepEnd::next;

    run_.status->with([&](ReplayStatus& s) {
      s.current_step = n;
      s.current_action = "Step " + of_total + ": Opening " + app + "...";
    });

    // Nothing is brought over a security prompt.
    if (StepEnd e = wait_for_security_prompt(); e != StepEnd::next) return e;
    bool in_front = true;
    if (app != kDesktopAppName && app != kPopupHostName && !app.empty() && !bring_forward(step_app)) {
      if (run_.stopped()) return end_cancelled();
      if (i == 0) {
        if (Status launched = launch_app(run_, step_app); !launched.ok()) {
          if (run_.stopped()) return end_cancelled();
          return end_failed(launched.error());
        }
      } else {
        in_front = false;
      }
    }
    if (!run_sleep(run_, 300)) return end_cancelled();

    if (!take_over_check(i, app)) return end_cancelled();
    if (StepEnd e = handle_popup(); e != StepEnd::next) return e;
    if (is_secure_desktop(p_)) {
      if (StepEnd e = wait_for_permission([this] { return is_secure_desktop(p_); });
          e != StepEnd::next) {
        return e;
      }
    }
    if (!wait_for_login()) return end_cancelled();

    set_action(run_.status, "Step " + of_total + ": " + step.action_type + " in " + app);

    run_.gate->begin_step(step_app, step.window_title);
    Performed done = perform(i, n, step, app, in_front);
    run_.gate->end_scope();
    if (done.end == StepEnd::finished) return done.end;
    // The step's input went out whole: a resume starts after it, whatever comes next.
    if (done.done && done.end == StepEnd::next) set_resume_point(i + 1);
    if (run_.stopped()) return end_cancelled();
    if (!done.done && done.counted) note_not_done(i, n, step, std::move(done.why));
    if (done.end != StepEnd::next) return done.end;
    // The person's input can no longer be seen: nothing more is injected.
    if (!run_.human_input->hook_healthy()) {
      save_memory();
      return end_failed(kNoHookText);
    }
    save_memory_in_a_while();

    // A middle or right click has ended its step itself: no check of the screen, no pause.
    if (step.action_type == "click") {
      if (step.middle_click_count != 0 || step.right_click_count != 0) return StepEnd::next;
      if (!wrong_screen_check(i, step)) return end_cancelled();
    }

    if (i + 1 < job_.steps.size()) {
      const std::string next_app = store::step_app(job_.steps[i + 1]).name;
      if (next_app != kOwnAppName && next_app != kDesktopAppName && !run_sleep(run_, 800)) return end_cancelled();
    }
    return StepEnd::next;
  }

  RunContext run_;
  const platform::Platform& p_;
  ReplayJob job_;
  // Whether the pattern's application names are programs (its steps were recorded with them).
  bool programs_ = store::steps_name_programs(job_.steps);
  const ClickPerformer& click_;
  RunHold hold_;
  bool no_effect_ = false;
  // The application of the last click step when that click was not done: the typing of its steps
  // that follow is not done either.
  std::optional<std::string> click_missed_in_;
  bool memory_saved_ = false;
  bool resume_write_failed_ = false;
  bool memory_write_failed_ = false;
  std::chrono::steady_clock::time_point last_memory_save_ = std::chrono::steady_clock::now();
  std::vector<uint32_t> not_done_;
};

}  // namespace

void run_replay(const RunContext& run, ReplayJob job, const ClickPerformer& click) {
  Worker(run, std::move(job), click).run();
  if (run.control) run.control->mark_ended();
}

void run_replay(const RunContext& run, ReplayJob job) {
  static const ClickPerformer kClick = click_step;
  run_replay(run, std::move(job), kClick);
}

}  // namespace orvela::replay
