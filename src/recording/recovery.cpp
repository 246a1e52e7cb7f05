#include "recording/recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/fs.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "recording/event_log.h"
#include "recording/frames.h"
#include "recording/steps.h"
#include "store/boxes.h"
#include "store/data_dir.h"

namespace orvela::recording {
namespace {

// The most read of a marker or a session_meta.json.
constexpr uint64_t kMarkerMaxBytes = 64;
constexpr uint64_t kMetaMaxBytes = 1024 * 1024;

std::string folder_name(const std::filesystem::path& dir) { return dir.filename().string(); }

// How often the folder's analysis was begun without ending: 0 without a marker; a marker that does
// not read as a number counts as one attempt.
int unfinished_attempts(const std::filesystem::path& dir) {
  const std::filesystem::path marker = dir / kAnalysisMarkerFile;
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0) return 0;
  Result<std::string> text = fs::read_regular_file(marker, kMarkerMaxBytes);
  if (!text.ok() || text.value().empty() || text.value().size() > 3) return 1;
  int n = 0;
  for (char c : text.value()) {
    if (c < '0' || c > '9') return 1;
    n = n * 10 + (c - '0');
  }
  return n < 1 ? 1 : n;
}

bool has_recorded_something(const std::filesystem::path& dir) {
  if (!list_frame_files(dir).files.empty()) return true;
  struct stat st {};
  return ::lstat((dir / kEventsFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// What the recording's start told about it: from session_meta.json when a stop got that far,
// else the first time stamp of its log.
struct StartFacts {
  std::optional<std::string> task_hint;
  uint64_t start_ts = 0;
};

StartFacts start_facts(const std::filesystem::path& dir) {
  StartFacts facts;
  // session_meta.json when the stop wrote it, else what the start left.
  for (const char* file : {kSessionMetaFileName, kRecordingMarkerFile}) {
    Result<std::string> text = fs::read_regular_file(dir / file, kMetaMaxBytes);
    if (!text.ok() || !fs::is_utf8(text.value())) continue;
    Result<json::Value> meta = json::parse(text.value());
    if (!meta.ok() || !meta.value().is_object()) continue;
    if (const json::Value* hint = meta.value().find("task_hint"); hint && hint->is_string()) {
      facts.task_hint = hint->as_string();
    }
    if (const json::Value* ts = meta.value().find("start_ts"); ts && ts->is_number()) {
      facts.start_ts = event_ts(json::Object{{"ts", *ts}}).value_or(0);
    }
    break;
  }
  if (facts.start_ts == 0) {
    // The log's earliest time stamp, read as a stream.
    std::optional<uint64_t> first;
    EventLogStream log(dir / kEventsFileName);
    const bool read = log.for_each([&](json::Value& event) {
      if (const std::optional<uint64_t> ts = event_ts(event)) first = first ? std::min(*first, *ts) : *ts;
    });
    if (read && first) facts.start_ts = *first;
  }
  if (facts.start_ts == 0) facts.start_ts = now_ms();
  return facts;
}

}  // namespace

bool finish_recording_at_exit(const Services& services, std::chrono::milliseconds limit) {
  bool saved = true;
  if (const std::optional<ActiveSession> session = services.active_session->get()) {
    const std::string name = folder_name(session->dir);
    struct Outcome {
      std::mutex mu;
      std::condition_variable done;
      std::optional<Result<store::Box_>> result;
    };
    auto outcome = std::make_shared<Outcome>();
    // On a thread of its own, so that a stop held up (a slow disk) does not hold up the exit.
    Result<rt::Thread> thread = rt::Thread::spawn("", [services, outcome] {
      Result<store::Box_> r = finish_session(services, std::nullopt);
      std::lock_guard<std::mutex> lock(outcome->mu);
      outcome->result.emplace(std::move(r));
      outcome->done.notify_all();
    });
    std::string failure;
    if (!thread.ok()) {
      failure = thread.error();
    } else {
      thread.value().detach();
      std::unique_lock<std::mutex> lock(outcome->mu);
      if (!outcome->done.wait_for(lock, limit, [&] { return outcome->result.has_value(); })) {
        failure = "the stop did not finish within " + std::to_string(limit.count()) + " ms";
      } else if (!outcome->result->ok()) {
        failure = outcome->result->error();
      }
    }
    saved = failure.empty();
    log_line(saved ? "Recording " + name + " saved at exit"
                   : "Recording " + name + " NOT saved: " + failure);
  }
  for (const std::filesystem::path& dir : analyses_running(services)) {
    log_line("Analysis of " + folder_name(dir) + " unfinished at exit: the next start takes it up");
  }
  return saved;
}

std::vector<std::filesystem::path> session_folders() {
  std::vector<std::filesystem::path> out;
  Result<std::vector<std::filesystem::path>> entries =
      fs::list_sorted(store::data_dir() / kSessionsFolder);
  if (!entries.ok()) return out;
  for (const std::filesystem::path& entry : entries.value()) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(entry);
  }
  return out;
}

void recover_sessions(const Services& services, const std::vector<std::filesystem::path>& folders) {
  std::set<std::string> indexed;
  for (const store::Box_& box : *services.boxes->now()) {
    indexed.insert(std::filesystem::path(box.session_dir).filename().string());
  }
  for (const std::filesystem::path& dir : folders) {
    const std::string name = folder_name(dir);
    const int attempts = unfinished_attempts(dir);
    // Only a recording that this program started and never indexed: a folder that an index
    // replaced by an import no longer lists is not brought back.
    bool unindexed = false;
    if (fs::something_at(dir / kRecordingMarkerFile)) {
      unindexed = indexed.count(name) == 0 && has_recorded_something(dir);
      // Indexed after all, or nothing recorded: nothing to take up.
      if (!unindexed) (void)::unlink((dir / kRecordingMarkerFile).c_str());
    }
    if (!unindexed && attempts == 0) continue;

    const StartFacts facts = start_facts(dir);
    if (unindexed) {
      constexpr uint64_t kMaxMs = static_cast<uint64_t>(INT64_MAX / 1'000'000);
      const int64_t start_ns = static_cast<int64_t>(std::min(facts.start_ts, kMaxMs)) * 1'000'000;
      std::optional<std::string> title =
          services.automatic_name ? services.automatic_name(dir / kEventsFileName, facts.task_hint)
                                  : std::nullopt;
      Result<store::Box_> box =
          add_index_entry(dir, title ? *title : untitled_session_title(start_ns), start_ns);
      if (!box.ok()) {
        log_line("Session " + name + " NOT recovered: " + box.error());
        continue;
      }
    }
    if (attempts >= 2) {
      // Tried once more already and ended again before finishing: never again.
      (void)::unlink((dir / kAnalysisMarkerFile).c_str());
      log_line("Recovered session " + name + ": " + (unindexed ? "indexed; " : "") +
               "its analysis did not finish after a retry, left unanalysed");
      continue;
    }
    run_session_analysis(services, dir, facts.task_hint, facts.start_ts, attempts + 1);
    log_line("Recovered session " + name + ": " + (unindexed ? "indexed and analysed" : "analysed"));
  }
}

}  // namespace orvela::recording
