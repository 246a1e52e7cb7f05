// start_replay, stop_replay, get_replay_status and get_resume_point.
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
#include "base/time.h"
#include "desktop/machine.h"
#include "patterns/commands_patterns.h"
#include "replay/commands.h"
#include "replay/run.h"
#include "replay/statics.h"
#include "replay/worker.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"

namespace orvela::replay {
namespace {

constexpr const char* kAlreadyRunningText = "A replay is already running";
// A hardware context larger than this is not read (it is a few lines).
constexpr uint64_t kMaxHardwareContextBytes = 1 << 20;

// The worker slot, given back on every refusal; kept by a started worker.
class WorkerClaim {
 public:
  WorkerClaim() : held_(claim_replay_worker()) {}
  ~WorkerClaim() {
    if (held_) release_replay_worker();
  }
  WorkerClaim(const WorkerClaim&) = delete;
  WorkerClaim& operator=(const WorkerClaim&) = delete;
  bool held() const { return held_; }
  // The worker's thread gives the slot back when it ends.
  void hand_over() { held_ = false; }

 private:
  bool held_;
};

std::string resume_debug(const std::optional<uint64_t>& resume) {
  return resume ? "Some(" + std::to_string(*resume) + ")" : "None";
}

// hardware_context.json in the pattern's session folder.
std::optional<std::filesystem::path> hardware_context_path(const std::string& pattern_id) {
  std::optional<std::filesystem::path> dir = pattern_session_dir(pattern_id);
  if (!dir) return std::nullopt;
  return *dir / "hardware_context.json";
}

// Compares the recording's hardware context with this machine: refuses a changed monitor count,
// and sets replay_scale from the DPIs. A missing or unreadable context changes nothing.
Status compare_hardware(const platform::Platform& p, const std::string& pattern_id) {
  const std::optional<std::filesystem::path> path = hardware_context_path(pattern_id);
  if (!path) return {};
  Result<std::string> text = fs::read_regular_text_file(*path, kMaxHardwareContextBytes);
  if (!text.ok()) return {};
  Result<json::Value> ctx = json::parse(text.value());
  if (!ctx.ok()) return {};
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

  const json::Value* dpi = hw.find("dpi");
  const uint64_t recorded_dpi = dpi && dpi->is_u64() ? dpi->as_u64() : 96;
  const uint32_t current_dpi = desktop::current_dpi(p);
  if (recorded_dpi == 0) {
    replay_scale.store(1.0);
  } else {
    const double scale = static_cast<double>(current_dpi) / static_cast<double>(recorded_dpi);
    replay_scale.store(scale);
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
    log_line("P27: Audio device changed (recorded: '" + recorded_audio + "', now: '" +
             current_audio + "') — continuing replay");
  }
  return {};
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
  WorkerClaim claim;
  if (!claim.held()) return ipc::Reply::reject(kAlreadyRunningText);

  Result<std::string> text =
      fs::read_regular_text_file(store::pattern_file(pattern_id), store::kMaxPatternFileBytes);
  if (!text.ok()) return ipc::Reply::reject("Pattern not found: " + text.error());
  Result<store::BehaviorPattern> pattern = store::deserialize_pattern(text.value());
  if (!pattern.ok()) return ipc::Reply::reject("Invalid pattern: " + pattern.error());
  store::BehaviorPattern& pat = pattern.value();

  ReplayJob job;
  job.steps = patterns::clone_steps(pat.steps);
  job.total_steps = static_cast<uint32_t>(std::min<size_t>(job.steps.size(), UINT32_MAX));

  platform::Platform p = services.platform();
  if (Status hw = compare_hardware(p, pattern_id); !hw.ok()) return ipc::Reply::reject(hw.error());

  job.memory = store::load_replay_memory(pattern_id);
  job.memory.run_count += 1;  // wraps
  job.memory.last_run = local_now(kFolderTimeFormat);

  services.status->with([&](ReplayStatus& s) {
    s.running = true;
    s.current_step = 0;
    s.total_steps = job.total_steps;
    s.current_action = "Starting in 3 seconds...";
    s.error.reset();
  });

  job.pattern_id = pattern_id;
  job.resume_step = resume;
  job.app_sequence = std::move(pat.app_sequence);
  job.dominant_app = std::move(pat.dominant_app);
  job.task_type = std::move(pat.task_type);
  job.variables = std::move(variables);
  job.running_mark = store::mark_replay_running(pattern_id);

  RunContext run{std::move(p), services.status, services.services};
  // On a script clock the worker counts as running until its first sleep.
  ClockHold hold = ClockHold::for_new_thread();
  Result<rt::Thread> worker = rt::Thread::spawn(
      "", [run = std::move(run), job = std::move(job), hold]() mutable {
        hold.take();
        run_replay(run, std::move(job));
        release_replay_worker();
      });
  if (!worker.ok()) rt::panic("failed to spawn thread: " + worker.error());
  claim.hand_over();
  worker.value().detach();
  return ipc::reply_null();
}

ipc::Reply stop_replay(const CommandServices& services) {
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
  // pattern made shorter, a damaged or foreign memory file) or of a pattern that cannot be read
  // is none.
  Result<std::string> text =
      fs::read_regular_text_file(store::pattern_file(pattern_id), store::kMaxPatternFileBytes);
  if (!text.ok()) return ipc::reply_null();
  Result<store::BehaviorPattern> pattern = store::deserialize_pattern(text.value());
  if (!pattern.ok() || *step >= pattern->steps.size()) return ipc::reply_null();
  return ipc::reply_value(json::Value(*step));
}

}  // namespace

void register_run_commands(ipc::CommandTable& table, const CommandServices& services) {
  table.add("start_replay", ipc::Run::Sync,
            [services](const ipc::Call& call) { return start_replay(services, call); });
  table.add("stop_replay", ipc::Run::Sync,
            [services](const ipc::Call&) { return stop_replay(services); });
  table.add("get_replay_status", ipc::Run::Sync, [services](const ipc::Call&) {
    return ipc::reply_record(services.status->get());
  });
  table.add("get_resume_point", ipc::Run::Sync, get_resume_point);
}

}  // namespace orvela::replay
