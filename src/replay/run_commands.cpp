// start_replay, stop_replay, get_replay_status and get_resume_point.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/fs.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/text.h"
#include "base/time.h"
#include "desktop/machine.h"
#include "replay/commands.h"
#include "replay/gate.h"
#include "replay/log_numbers.h"
#include "replay/pattern_session.h"
#include "replay/run.h"
#include "replay/worker.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"

namespace orvela::replay {
namespace {

constexpr const char* kAlreadyRunningText = "A replay is already running";
constexpr const char* kRecordingRunningText = "A recording is running";
constexpr const char* kTooManyStepsText = "Invalid pattern: too many steps";
// A hardware context larger than this is not read (it is a few lines).
constexpr uint64_t kMaxHardwareContextBytes = 1 << 20;

// The right to start a run, given back on every refusal. A run that was stopped is waited for
// (kStoppedWorkerWait, in real time) before the right is refused: its worker injects and writes
// nothing after the stop and ends at its next check.
class WorkerClaim {
 public:
  explicit WorkerClaim(RunSlot& slot) : slot_(slot) {
    std::unique_lock<std::mutex> lock(slot_.mu);
    if (slot_.starting) return;
    std::shared_ptr<RunControl> last = slot_.current;
    if (last && !last->ended()) {
      if (!last->stop_requested()) return;
      lock.unlock();
      const bool ended = last->wait_ended(kStoppedWorkerWait);
      lock.lock();
      if (!ended || slot_.starting || slot_.current != last) return;
    }
    slot_.starting = true;
    held_ = true;
  }
  ~WorkerClaim() {
    if (!held_) return;
    std::lock_guard<std::mutex> lock(slot_.mu);
    slot_.starting = false;
  }
  WorkerClaim(const WorkerClaim&) = delete;
  WorkerClaim& operator=(const WorkerClaim&) = delete;
  bool held() const { return held_; }
  // The started run takes the slot.
  void hand_over(std::shared_ptr<RunControl> control) {
    std::lock_guard<std::mutex> lock(slot_.mu);
    slot_.current = std::move(control);
    slot_.starting = false;
    held_ = false;
  }

 private:
  RunSlot& slot_;
  bool held_ = false;
};

std::string resume_debug(const std::optional<uint64_t>& resume) {
  return resume ? "Some(" + std::to_string(*resume) + ")" : "None";
}

// The text of hardware_context.json in the pattern's session folder. Only a real folder of that
// name directly inside sessions counts: no link is followed below the data folder (sessions, the
// session folder or the file itself being one), so a link cannot lend the run another context.
std::optional<std::string> read_hardware_context(const std::string& pattern_id) {
  const std::optional<std::string> folder = pattern_session_name(pattern_id);
  if (!folder) return std::nullopt;
  Result<std::string> text = fs::read_regular_file_below(
      store::data_dir(), std::filesystem::path("sessions") / *folder / "hardware_context.json",
      kMaxHardwareContextBytes);
  if (!text.ok() || !fs::is_utf8(text.value())) return std::nullopt;
  return std::move(text).value();
}

// A recorded DPI is used only when it is a whole number in this range.
constexpr uint64_t kMinRecordedDpi = 48;
constexpr uint64_t kMaxRecordedDpi = 480;

// Compares the recording's hardware context with this machine: refuses a changed monitor count,
// and answers the run's coordinate scale from the DPIs (1.0 without a usable context or DPI).
Result<double> compare_hardware(const platform::Platform& p, const std::string& pattern_id) {
  const std::optional<std::string> text = read_hardware_context(pattern_id);
  if (!text) return 1.0;
  Result<json::Value> ctx = json::parse(*text);
  if (!ctx.ok()) return 1.0;
  const json::Value& hw = ctx.value();

  const json::Value* monitors = hw.find("monitor_count");
  const int64_t recorded_monitors = monitors && monitors->is_i64() ? monitors->as_i64() : 1;
  // A count that cannot be read counts as none, as the system's own metric gives 0 then.
  int64_t current_monitors = 0;
  if (p.capture) {
    if (Result<uint32_t> count = p.capture->monitor_count(); count.ok()) {
      current_monitors = count.value();
    }
  }
  if (recorded_monitors != current_monitors) {
    return err("Monitor setup changed — recorded on " + std::to_string(recorded_monitors) +
               " monitor(s), now " + std::to_string(current_monitors) +
               " monitor(s). Re-record this task on your current setup.");
  }

  // A DPI outside the range a display has is no DPI: the points keep their scale.
  const json::Value* dpi = hw.find("dpi");
  const uint64_t recorded_dpi = dpi && dpi->is_u64() ? dpi->as_u64() : 96;
  const uint32_t current_dpi = desktop::current_dpi(p);
  double scale = 1.0;
  if (recorded_dpi < kMinRecordedDpi || recorded_dpi > kMaxRecordedDpi) {
    log_line("DPI of the recording not usable (" + std::to_string(recorded_dpi) + "): coordinates not scaled");
  } else {
    scale = static_cast<double>(current_dpi) / static_cast<double>(recorded_dpi);
    if (std::fabs(scale - 1.0) > 0.01) {
      log_line("DPI auto-correct: recorded at " + std::to_string(recorded_dpi) + "dpi, now " +
               std::to_string(current_dpi) + "dpi — scaling coordinates by " +
               three_decimals(scale));
    }
  }

  const json::Value* audio = hw.find("audio_device");
  const std::string recorded_audio = audio && audio->is_string() ? audio->as_string() : "unknown";
  const std::string current_audio = desktop::current_audio_device(p);
  if (recorded_audio != "unknown" && recorded_audio != current_audio) {
    log_line("P27: Audio device changed (recorded: '" + text::escape_controls(recorded_audio) +
             "', now: '" + text::escape_controls(current_audio) + "') — continuing replay");
  }
  return scale;
}

// The text of the pattern's file, or the refusal that says what is wrong with it: "Pattern not
// found: {}" with the system's text when it cannot be read, or with "{id}.json is not a regular
// file" for a link, a folder, a pipe or a device (the read opens the file without following a
// link and never waits on a pipe); "Invalid pattern: {}" for a file too large or not UTF-8.
Result<std::string> read_pattern_text(const std::string& pattern_id) {
  const std::filesystem::path file = store::pattern_file(pattern_id);
  const std::string name = file.filename().string();
  Result<std::string> text = fs::read_regular_file(file, store::kMaxPatternFileBytes);
  if (!text.ok()) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return err("Pattern not found: " + name + " is not a regular file");
      if (static_cast<uint64_t>(st.st_size) > store::kMaxPatternFileBytes) {
        return err("Invalid pattern: " + text.error());
      }
    }
    return err("Pattern not found: " + text.error());
  }
  if (!fs::is_utf8(text.value())) return err("Invalid pattern: " + name + " is not valid UTF-8");
  return text;
}

ipc::Reply start_replay(const CommandServices& services, const ipc::Call& call) {
  std::string pattern_id;
  std::map<std::string, std::string> variables;
  std::optional<uint64_t> resume;
  ipc::Args args(call);
  args.take("patternId", pattern_id).take("variables", variables).take("resumeFromStep", resume);
  if (!args.ok()) return args.rejection();

  // An id that is no safe id is refused before anything is done or logged with it.
  if (!store::is_safe_id(pattern_id)) return ipc::Reply::reject(store::invalid_id_text(pattern_id));
  // A desktop that cannot be driven replays nothing: say why.
  if (std::string reason = services.platform().desktop_unavailable; !reason.empty()) {
    return ipc::Reply::reject(std::move(reason));
  }
  log_line("▶▶ REPLAY START — pattern_id='" + pattern_id + "' resume_from=" + resume_debug(resume));
  // A recording would record the run's input as the person's.
  if (services.recording_running && services.recording_running()) {
    return ipc::Reply::reject(kRecordingRunningText);
  }
  WorkerClaim claim(*services.runs);
  if (!claim.held()) return ipc::Reply::reject(kAlreadyRunningText);

  Result<std::string> text = read_pattern_text(pattern_id);
  if (!text.ok()) return ipc::Reply::reject(text.error());
  // The steps are counted before any is built: a pattern of too many is refused at the cost of
  // passing over its text. A text that cannot be counted is read whole below, which says why.
  const Result<uint64_t> steps = store::count_pattern_steps(text.value(), store::kMaxReplaySteps);
  if (steps.ok() && steps.value() > store::kMaxReplaySteps) return ipc::Reply::reject(kTooManyStepsText);
  Result<store::BehaviorPattern> pattern =
      store::deserialize_counted_pattern(text.value(), steps.ok() ? steps.value() : 0);
  if (!pattern.ok()) return ipc::Reply::reject("Invalid pattern: " + pattern.error());
  std::string().swap(text.value());  // the text is not kept beside the steps
  store::BehaviorPattern& pat = pattern.value();

  ReplayJob job;
  job.steps = std::move(pat.steps);
  job.total_steps = static_cast<uint32_t>(std::min<size_t>(job.steps.size(), UINT32_MAX));

  platform::Platform p = services.platform();
  Result<double> scale = compare_hardware(p, pattern_id);
  if (!scale.ok()) return ipc::Reply::reject(scale.error());
  // A run must see the person's input to pause for it: without the hook nothing is started. The
  // worker keeps the hook and removes it at its end.
  if (Status hooked = services.human_input->start_hooks(p); !hooked.ok()) {
    log_line("Replay: " + hooked.error());
    return ipc::Reply::reject(kNoHookText);
  }

  job.memory = store::load_replay_memory(pattern_id);
  job.memory.run_count += 1;  // wraps
  job.memory.last_run = local_now(kFolderTimeFormat);

  services.status->with([&](ReplayStatus& s) {
    s.running = true;
    s.current_step = 0;
    s.total_steps = job.total_steps;
    s.current_action = "Starting in 3 seconds...";
    s.error.reset();
    s.steps_not_done.clear();
    s.person_stepped_in = false;
  });

  job.pattern_id = pattern_id;
  job.resume_step = resume;
  job.app_sequence = std::move(pat.app_sequence);
  job.dominant_app = std::move(pat.dominant_app);
  job.end_app = std::move(pat.end_app);
  job.end_kind = std::move(pat.end_kind);
  job.end_title = std::move(pat.end_title);
  job.task_type = std::move(pat.task_type);
  job.variables = std::move(variables);
  job.running_mark = services.running_replays->mark(pattern_id);

  RunContext run{
      .platform = std::move(p),
      .status = services.status,
      .services = services.services,
      .control = std::make_shared<RunControl>(),
      .scale = scale.value(),
      .human_input = services.human_input,
      .accessibility_search = services.accessibility_search,
      .desktop_memory = services.desktop_memory,
      .screen_words = std::make_shared<ScreenWords>(),
  };
  std::shared_ptr<RunControl> control = run.control;
  // On a script clock the worker counts as running until its first sleep.
  ClockHold hold = ClockHold::for_new_thread();
  Result<rt::Thread> worker = rt::Thread::spawn(
      "", [run = std::move(run), job = std::move(job), hold]() mutable {
        hold.take();
        run_replay(run, std::move(job));
        rt::give_back_free_memory();
      });
  if (!worker.ok()) rt::panic("failed to spawn thread: " + worker.error());
  claim.hand_over(std::move(control));
  worker.value().detach();
  return ipc::reply_null();
}

ipc::Reply stop_replay(const CommandServices& services) {
  {
    std::lock_guard<std::mutex> lock(services.runs->mu);
    if (services.runs->current) services.runs->current->request_stop();
  }
  services.status->with([](ReplayStatus& s) {
    s.running = false;
    s.current_action = kStoppedText;
  });
  return ipc::reply_null();
}

ipc::Reply get_resume_point(const ipc::Call& call) {
  std::string pattern_id;
  ipc::Args args(call);
  args.take("patternId", pattern_id);
  if (!args.ok()) return args.rejection();
  if (!store::is_safe_id(pattern_id)) return ipc::Reply::reject(store::invalid_id_text(pattern_id));
  const std::optional<uint64_t> step = store::load_resume_point(pattern_id);
  if (!step) return ipc::reply_null();
  // Only a step of the pattern as it is now is offered: a point at or past its last step (a
  // pattern made shorter, a damaged or foreign memory file) or of a pattern file that cannot be
  // read is none. The steps are counted up to the point, never built: the answer costs one pass
  // over the text before that step, whatever the size of the pattern.
  Result<std::string> text =
      fs::read_regular_text_file(store::pattern_file(pattern_id), store::kMaxPatternFileBytes);
  if (!text.ok()) return ipc::reply_null();
  const Result<uint64_t> steps = store::count_pattern_steps(text.value(), *step);
  if (!steps.ok() || *step >= steps.value()) return ipc::reply_null();
  return ipc::reply_value(json::Value(*step));
}

}  // namespace

bool replay_worker_running(const CommandServices& services) {
  std::lock_guard<std::mutex> lock(services.runs->mu);
  return services.runs->starting || (services.runs->current && !services.runs->current->ended());
}

void register_run_commands(ipc::CommandTable& table, const CommandServices& services) {
  table.add("start_replay", ipc::Run::Sync,
            [services](const ipc::Call& call) { return start_replay(services, call); });
  table.add("stop_replay", ipc::Run::Sync,
            [services](const ipc::Call&) { return stop_replay(services); });
  // The pill and the main page poll the status all the time: an unchanged status answers with the
  // text made at its last change.
  table.add(
      "get_replay_status", ipc::Run::Status,
      [status = services.status, kept = services.status_reply](const ipc::Call&) {
        return kept->get(status->generation(), [&] {
          return status->read([](const ReplayStatus& s) { return ipc::reply_record(s); });
        });
      },
      [status = services.status, kept = services.status_reply](const ipc::Call&) -> std::optional<ipc::Reply> {
        const std::optional<uint64_t> generation = status->generation_now();
        return generation ? kept->kept(*generation) : std::nullopt;
      });
  table.add("get_resume_point", ipc::Run::Sync, get_resume_point);
}

}  // namespace orvela::replay
