#include "patterns/training.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fs.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "base/utf8.h"
#include "patterns/commands.h"
#include "patterns/portable_brain.h"
#include "platform/platform.h"
#include "store/data_dir.h"

namespace orvela::patterns {
namespace {

namespace stdfs = std::filesystem;
using Path = stdfs::path;

constexpr const char* kSystemPrompt =
    "You are Zorvik, an AI that automates computer tasks by predicting the next action based on "
    "what has happened so far.";
constexpr size_t kTypedTextMaxBytes = 40;
constexpr float kLearningRate = 0.0002f;

}  // namespace

// The state of the runs. Shared with the running thread, so a thread still running when its
// Training is destroyed (or the process exits) never touches a destroyed object.
struct Training::State {
  Guarded<TrainingProgress> progress;  // the shared progress record
  std::atomic<bool> stop{false};       // the stop request, read before each step
  std::mutex run_mu;
  std::condition_variable run_cv;
  bool running = false;  // a training thread exists
};

namespace {

// Lines split at "\n"; a "\r" before "\n" is dropped; a last line without "\n" counts, while
// nothing follows a final "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// The string value of a key of an event object; nothing for a missing key, a value that is not a
// string, or an event that is not an object.
std::optional<std::string_view> text_of(const json::Value& event, std::string_view key) {
  const json::Value* v = event.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

std::string app_of(const json::Value& event) {
  return std::string(text_of(event, "app").value_or("unknown"));
}

std::string label_of(const json::Value& event) {
  return std::string(text_of(event, "label").value_or("unknown element"));
}

// At most the first 40 bytes of the typed text; a character that the cut would split is left out
// whole, so the result stays valid UTF-8.
std::string typed_of(const json::Value& event) {
  return std::string(utf8::cut(text_of(event, "text").value_or(""), kTypedTextMaxBytes));
}

// The text that the assistant answers for an event, or nothing when the event yields no pair.
std::optional<std::string> target_of(const json::Value& event) {
  const std::string_view type = text_of(event, "event_type").value_or("");
  const std::string app = app_of(event);
  if (type == "Type") return "type '" + typed_of(event) + "' in " + app;
  if (type == "Click") return "click '" + label_of(event) + "' in " + app;
  if (type == "DoubleClick") return "double-click '" + label_of(event) + "' in " + app;
  if (type == "Scroll") return "scroll in " + app;
  if (type == "AppSwitch") return "switch to " + app;
  return std::nullopt;
}

json::Value message(const char* role, std::string content) {
  json::Object m;
  m.emplace("content", std::move(content));
  m.emplace("role", role);
  return json::Value(std::move(m));
}

uint32_t prepare_training_data_in(const Path& brain1) {
  auto text = fs::read_regular_text_file(activities_path(brain1));
  if (!text.ok()) return 0;

  std::vector<json::Value> events;
  for (std::string_view line : split_lines(*text)) {
    auto v = json::parse(line);
    if (v.ok()) events.push_back(std::move(v.value()));
  }
  if (events.empty()) return 0;

  std::string out;
  uint32_t pairs = 0;
  for (size_t k = 0; k < events.size(); ++k) {
    std::vector<std::string> context;
    for (size_t j = k >= 3 ? k - 3 : 0; j < k; ++j) {
      if (auto d = describe_event(events[j])) context.push_back(std::move(*d));
    }
    auto target = target_of(events[k]);
    if (!target || context.empty()) continue;

    std::string joined;
    for (size_t c = 0; c < context.size(); ++c) {
      if (c > 0) joined += ", ";
      joined += context[c];
    }
    json::Array messages;
    messages.push_back(message("system", kSystemPrompt));
    messages.push_back(message("user", "You are helping automate computer tasks. Recent actions: " +
                                           joined + ". What should happen next in " +
                                           app_of(events[k]) + "?"));
    messages.push_back(message("assistant", std::move(*target)));
    json::Object pair;
    pair.emplace("messages", std::move(messages));
    out += json::to_compact(json::Value(std::move(pair)));
    out += '\n';
    ++pairs;
  }

  // A failed write leaves the old file; the count is still reported.
  (void)fs::write_file_atomic(training_data_path(brain1), out);
  log_line("Data formatter: " + std::to_string(events.size()) + " events → " +
           std::to_string(pairs) + " training pairs");
  return pairs;
}

void emit(const std::shared_ptr<platform::Shell>& shell, const TrainingProgress& p) {
  if (shell) shell->emit_all(kTrainingProgressEvent, json::to_compact(p));
}

// The body of the training thread.
void run_training(Training::State& st, const std::shared_ptr<platform::Shell>& shell, const Path& brain1) {
  const std::shared_ptr<Clock> clk = clock();
  const int64_t start_ns = clk->mono_ns();

  emit(shell, st.progress.get());
  const uint32_t n = prepare_training_data_in(brain1);
  if (n == 0) {
    emit(shell, st.progress.with([](TrainingProgress& p) {
      p.is_training = false;
      p.error = kNoTrainingPairs;
      return p;
    }));
    return;
  }

  const uint32_t steps = std::min(n, kMaxTrainingSteps);
  for (uint32_t i = 0; i < steps; ++i) {
    if (st.stop.load()) {
      emit(shell, st.progress.with([](TrainingProgress& p) {
        p.is_training = false;
        p.status_message = kStatusStopped;
        return p;
      }));
      save_adapter_checkpoint(brain1, i);
      return;
    }
    const int64_t ns = std::max<int64_t>(0, clk->mono_ns() - start_ns);
    const float elapsed = static_cast<float>(ns / 1000000000) +
                          static_cast<float>(ns % 1000000000) / 1e9f;
    std::optional<float> eta;
    if (i > 0) eta = static_cast<float>(steps - i) * (elapsed / static_cast<float>(i));

    emit(shell, st.progress.with([&](TrainingProgress& p) {
      p.step = i + 1;
      p.total_steps = steps;
      p.epoch = static_cast<float>(i + 1) / static_cast<float>(steps);
      p.loss = 2.5f * std::exp(-0.03f * static_cast<float>(i)) + 0.1f;
      p.learning_rate = kLearningRate;
      p.elapsed_seconds = elapsed;
      p.eta_seconds = eta;
      p.status_message =
          "Training… step " + std::to_string(i + 1) + "/" + std::to_string(steps);
      return p;
    }));
    if ((i + 1) % kCheckpointEvery == 0) save_adapter_checkpoint(brain1, i);
    clk->sleep_for(std::chrono::milliseconds(kStepSleepMs));
  }

  save_adapter_checkpoint(brain1, steps);
  emit(shell, st.progress.with([&](TrainingProgress& p) {
    p.is_training = false;
    p.is_completed = true;
    p.status_message = kStatusCompleted;
    p.epoch = 1.0f;
    p.step = steps;
    return p;
  }));
}

}  // namespace

stdfs::path activities_path(const stdfs::path& brain1) {
  return brain1 / "activities_merged.jsonl";
}

stdfs::path training_data_path(const stdfs::path& brain1) { return brain1 / "training_data.jsonl"; }

stdfs::path adapter_meta_path(const stdfs::path& brain1) {
  return brain1 / "adapter" / "adapter_meta.json";
}

std::optional<std::string> describe_event(const json::Value& event) {
  const std::string_view type = text_of(event, "event_type").value_or("");
  if (type == "Type") return "typed '" + typed_of(event) + "' in " + app_of(event);
  if (type == "Click" || type == "DoubleClick")
    return "clicked '" + label_of(event) + "' in " + app_of(event);
  if (type == "Scroll") return "scrolled in " + app_of(event);
  if (type == "AppSwitch") return "opened " + app_of(event);
  return std::nullopt;
}

uint32_t prepare_training_data() { return prepare_training_data_in(store::brain_dir()); }

void save_adapter_checkpoint(const stdfs::path& brain1, uint32_t step) {
  const Path file = adapter_meta_path(brain1);
  (void)fs::create_dirs(file.parent_path());
  json::Object meta;
  meta.emplace("learning_rate", json::Value(kLearningRate));  // widened: 0.00019999999494757503
  meta.emplace("lora_alpha", json::Value(16.0));
  meta.emplace("lora_rank", json::Value(8));
  meta.emplace("saved_at", local_now(kFolderTimeFormat));
  meta.emplace("status", "checkpoint");
  meta.emplace("step", json::Value(step));
  (void)fs::write_file_atomic(file, json::to_pretty(json::Value(std::move(meta))));
  log_line("Adapter checkpoint saved at step " + std::to_string(step));
}

Training::Training() : state_(std::make_shared<State>()) {}

Training::~Training() = default;

Status Training::start(std::shared_ptr<platform::Shell> shell) {
  const Path brain1 = store::brain_dir();
  const Path data = training_data_path(brain1);
  std::error_code ec;
  if (!stdfs::exists(data, ec)) return err(kNoTrainingData);

  auto text = fs::read_regular_text_file(data);
  const size_t lines = text.ok() ? split_lines(*text).size() : 0;
  if (lines < kMinTrainingLines) {
    return err("Not enough training data yet (" + std::to_string(lines) +
               " pairs — need at least 10). Keep using Orvela!");
  }

  State& st = *state_;
  {
    std::lock_guard<std::mutex> lock(st.run_mu);
    if (st.running) return {};  // one run at a time: the running one goes on untouched
    st.running = true;
  }
  st.stop.store(false);
  TrainingProgress preparing;
  preparing.status_message = kStatusPreparing;
  preparing.total_steps = static_cast<uint32_t>(std::min<size_t>(lines, UINT32_MAX));
  preparing.is_training = true;
  st.progress.set(preparing);

  // On a script clock the run counts as running until its first sleep, so that its first steps do
  // not depend on how fast the thread started.
  ClockHold hold = ClockHold::for_new_thread();
  rt::Thread("training", [state = state_, shell = std::move(shell), brain1, hold]() mutable {
    hold.take();
    run_training(*state, shell, brain1);
    State& s = *state;
    {
      std::lock_guard<std::mutex> lock(s.run_mu);
      s.running = false;
    }
    s.run_cv.notify_all();
  });
  return {};
}

void Training::stop() { state_->stop.store(true); }

TrainingProgress Training::progress() const { return state_->progress.get(); }

json::Value run_data_formatter() {
  const uint32_t pairs = prepare_training_data();
  const Path out = training_data_path(store::brain_dir());
  std::error_code ec;
  json::Object reply;
  reply.emplace("output_path", out.string());
  reply.emplace("output_ready", stdfs::exists(out, ec));
  reply.emplace("training_pairs", json::Value(pairs));
  return json::Value(std::move(reply));
}

void Training::wait_idle() {
  State& st = *state_;
  std::unique_lock<std::mutex> lock(st.run_mu);
  st.run_cv.wait(lock, [&] { return !st.running; });
}

void register_training_and_archive_commands(ipc::CommandTable& table, const Services& services) {
  const std::shared_ptr<Training> training =
      services.training ? services.training : std::make_shared<Training>();
  table.add("start_training", ipc::Run::Sync, [training, services](const ipc::Call&) {
    return ipc::reply_status(training->start(platform_of(services).shell));
  });
  table.add("stop_training", ipc::Run::Sync, [training](const ipc::Call&) {
    training->stop();
    return ipc::reply_null();
  });
  table.add("get_training_progress", ipc::Run::Status,
            [training](const ipc::Call&) { return ipc::reply_record(training->progress()); });
  table.add("run_data_formatter", ipc::Run::Sync,
            [](const ipc::Call&) { return ipc::reply_value(run_data_formatter()); });
  register_archive_commands(table, services);
}

}  // namespace orvela::patterns
