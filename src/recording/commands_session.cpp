// Session start and stop, recording status and frame capture, and the registration of every
// command of the recording subsystem.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "base/fs.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "base/utf8.h"
#include "desktop/foreground.h"
#include "desktop/machine.h"
#include "platform/platform.h"
#include "recording/capture.h"
#include "recording/commands.h"
#include "recording/focus_hold.h"
#include "recording/listener.h"
#include "recording/frames.h"
#include "recording/pill.h"
#include "recording/session.h"
#include "recording/steps.h"
#include "store/data_dir.h"
#include "store/json_file.h"
#include "store/memory.h"
#include "store/replay_memory.h"

namespace orvela::recording {

namespace {

// Folders of a session started in a second that already has one get a suffix; this many tries.
constexpr int kMaxFolderSuffix = 1000;

constexpr const char* kUntitledPrefix = "Task — ";
constexpr const char* kUntitledTimeFormat = "%d %b %Y %H:%M";

// A path as text; parts that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p) {
  return utf8::encode(utf8::decode(p.string()));
}

// Creates a new session folder for the current local time in `sessions`.
Result<std::filesystem::path> create_session_folder() {
  const std::filesystem::path sessions = store::data_dir() / kSessionsFolder;
  if (Status s = fs::create_dirs(sessions); !s.ok()) return err(s.error());
  const std::string base = local_now(kFolderTimeFormat);
  for (int n = 1; n <= kMaxFolderSuffix; ++n) {
    const std::filesystem::path dir =
        sessions / (n == 1 ? base : base + "_" + std::to_string(n));
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return err(fs::os_error_text(errno));
  }
  return err(fs::os_error_text(EEXIST));
}

// A session file the stop could not write: the stop goes on (the recording has ended), and the
// failure is said instead of passing in silence.
void log_failed_write(std::string_view file, const Status& written) {
  if (!written.ok()) log_line("Failed to write " + std::string(file) + ": " + written.error());
}

int64_t signed_count(uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); }

// The machine the session was recorded on, for a later replay to compare with.
void write_hardware_context(const platform::Platform& p, desktop::DesktopMemory& memory,
                            const std::filesystem::path& dir) {
  uint64_t monitors = 0;
  if (p.capture) {
    const Result<uint32_t> count = p.capture->monitor_count();
    monitors = count.ok() ? count.value() : 0;
  }
  const auto size = desktop::primary_screen_size(p, memory);
  const std::string audio = desktop::current_audio_device(p);
  const uint32_t dpi = desktop::current_dpi(p);
  json::Object hw{{"audio_device", audio},
                  {"dpi", dpi},
                  {"monitor_count", signed_count(monitors)},
                  {"primary_height", signed_count(size ? size->second : 0)},
                  {"primary_width", signed_count(size ? size->first : 0)},
                  {"recorded_at", local_now(kFolderTimeFormat)}};
  log_failed_write(kHardwareContextFileName,
                   fs::write_file_atomic(dir / kHardwareContextFileName, json::to_pretty(json::Value(hw))));
}

void write_session_meta(const std::filesystem::path& dir, const std::optional<std::string>& title,
                        const std::string& app, uint64_t start_ts,
                        const std::optional<std::string>& task_hint) {
  json::Object meta{{"app_exe", app},
                    {"dominant_window", title.value_or(std::string())},
                    {"recorded_at", local_now(kFolderTimeFormat)},
                    {"session_dir", path_text(dir)},
                    {"start_screenshot", path_text(dir / frame_file_name(1))},
                    {"start_ts", start_ts},
                    {"task_hint", task_hint ? json::Value(*task_hint) : json::Value()}};
  log_failed_write(kSessionMetaFileName,
                   fs::write_file_atomic(dir / kSessionMetaFileName, json::to_pretty(json::Value(meta))));
}

// An analysis begins: its marker goes into the folder first (so that an exit at any later point
// leaves it there for the next start), then it counts in the processing count.
void begin_analysis(const Services& services, const std::filesystem::path& dir, int attempt) {
  if (Status s = fs::write_file_atomic(dir / kAnalysisMarkerFile, std::to_string(attempt)); !s.ok()) {
    log_line("Failed to write " + std::string(kAnalysisMarkerFile) + " in " +
             dir.filename().string() + ": " + s.error());
  }
  if (services.running_analyses) {
    services.running_analyses->with([&](std::multiset<std::filesystem::path>& dirs) { dirs.insert(dir); });
  }
  services.processing->with([](uint64_t& n) { ++n; });
}

void end_analysis(const ProcessingCount& processing, const RunningAnalyses& running,
                  const std::filesystem::path& dir) {
  (void)::unlink((dir / kAnalysisMarkerFile).c_str());
  if (running) {
    running->with([&](std::multiset<std::filesystem::path>& dirs) {
      if (auto it = dirs.find(dir); it != dirs.end()) dirs.erase(it);
    });
  }
  processing->with([](uint64_t& n) {
    if (n > 0) --n;
  });
}

// Starts the analysis of a stopped session on a thread of its own. It counts in the processing
// count and as background work until it ends.
void start_analysis(const Services& services, const std::filesystem::path& dir,
                    const std::optional<std::string>& task_hint, uint64_t start_ts) {
  begin_analysis(services, dir, 1);
  auto work = std::make_shared<rt::WorkGauge::Token>(rt::background_work());
  Result<rt::Thread> thread = rt::Thread::spawn(
      "", [analyze = services.analyze, analysis = services.analysis,
           processing = services.processing, running = services.running_analyses, dir, task_hint, start_ts,
           work]() mutable {
        if (analyze) analyze(dir, task_hint, start_ts, analysis);
        end_analysis(processing, running, dir);
        rt::give_back_free_memory();
        work.reset();
      });
  if (!thread.ok()) rt::panic("failed to spawn thread");
  thread.value().detach();
}

}  // namespace

void run_session_analysis(const Services& services, const std::filesystem::path& dir,
                          const std::optional<std::string>& task_hint, uint64_t start_ts,
                          int attempt) {
  begin_analysis(services, dir, attempt);
  if (services.analyze) services.analyze(dir, task_hint, start_ts, services.analysis);
  end_analysis(services.processing, services.running_analyses, dir);
}

std::vector<std::filesystem::path> analyses_running(const Services& services) {
  if (!services.running_analyses) return {};
  return services.running_analyses->with([](const std::multiset<std::filesystem::path>& dirs) {
    return std::vector<std::filesystem::path>(dirs.begin(), dirs.end());
  });
}

std::string untitled_session_title(int64_t wall_ns) {
  return kUntitledPrefix + format_local(wall_ns, kUntitledTimeFormat);
}

Result<store::Box_> add_index_entry(const std::filesystem::path& dir, std::string title,
                                    int64_t wall_ns) {
  // The frames that are on disk: a capture whose write failed (a full disk) is no screenshot.
  store::Box_ box{"", std::move(title), format_local(wall_ns, kDisplayTimeFormat),
                  list_frame_files(dir).files.size(), path_text(dir)};
  const Status indexed = store::update_boxes([&](std::vector<store::Box_>& boxes) {
    // Two entries made in one millisecond (or on a clock set back) must not share an id.
    box.id = next_free_time_id(wall_ns, [&](const std::string& id) {
      return std::any_of(boxes.begin(), boxes.end(),
                         [&](const store::Box_& b) { return b.id == id; });
    });
    boxes.insert(boxes.begin(), box);
  });
  if (!indexed.ok()) return err(store::write_failure("boxes.json", indexed).error());
  (void)::unlink((dir / kRecordingMarkerFile).c_str());
  return box;
}

std::optional<std::string> automatic_session_name(const std::filesystem::path& events_file,
                                                  const std::optional<std::string>& task_hint) {
  const std::vector<store::BehaviorStep> steps = events_to_steps(events_file);
  if (steps.empty()) return std::nullopt;
  return name_session(steps, task_hint).auto_name;
}

// ---- Start ---------------------------------------------------------------------------------------

Status start_session(const Services& services, const std::optional<std::string>& task_hint) {
  // A desktop that cannot be watched records nothing: say why instead of an empty recording.
  if (std::string reason = platform_of(services).desktop_unavailable; !reason.empty()) {
    return err(std::move(reason));
  }
  if (services.running_replays->any()) return err(store::kReplayRunningText);
  // A recording still running is finished the normal way first, so that it is analysed and listed
  // instead of being dropped.
  const bool running =
      services.active_session->read([](const std::optional<ActiveSession>& a) { return a.has_value(); });
  if (running) (void)finish_session(services, std::nullopt);

  services.desktop_memory->forget_target_window();
  Result<std::filesystem::path> dir = create_session_folder();
  if (!dir.ok()) return err(dir.error());
  Result<EventsFile> events = EventsFile::open(dir.value() / kEventsFileName);
  if (!events.ok()) return err(events.error());
  const uint64_t start_ts = now_ms();
  // Until the index lists the recording, the folder says how it began, for the next start to take
  // it up when this process ends without a stop.
  const json::Object started{{"start_ts", start_ts},
                             {"task_hint", task_hint ? json::Value(*task_hint) : json::Value()}};
  log_failed_write(kRecordingMarkerFile, fs::write_file_atomic(dir.value() / kRecordingMarkerFile,
                                                               json::to_compact(json::Value(started))));

  services.recorder_state->with([&](RecorderState& s) {
    s.recording = true;
    services.recorder_state->recording_active.store(true);
    if (s.tracker_rest) s.tracker_rest->fire();
    s.events_file.reset();  // an earlier log still open is closed first
    s.events_file.emplace(std::move(events.value()));
    s.mouse_x = 0;
    s.mouse_y = 0;
    s.last_window_title.clear();
    s.last_window_app.reset();
    s.focus_waits.clear();
    s.held.clear();
    s.focus_place = FocusPlace{};
    s.typing_left_out.clear();
  });

  services.active_session->set(ActiveSession{dir.value(), task_hint, 0, start_ts, nullptr});
  return {};
}

// ---- Stop ----------------------------------------------------------------------------------------

Result<store::Box_> finish_session(const Services& services,
                                   const std::optional<std::string>& title) {
  // 1. Key presses still held for the focus they went to are judged now, by the focus as it is;
  // then nothing is logged from here on. The log's last line says which window the task ended in
  // (another program's in front now; none when its last window has closed).
  const platform::Platform p = platform_of(services);
  flush_held_keys(p, *services.accessibility_workers, services.recorder_state);
  std::optional<std::string> end_window;
  std::optional<std::string> end_kind;
  if (const std::optional<platform::WindowHandle> front = desktop::target_window(p, *services.desktop_memory)) {
    end_window = desktop::read_window_title(*p.windows, *front);
    end_kind = desktop::read_window_kind(*p.windows, *front);
    if (!end_window) end_kind.reset();
  }
  std::optional<std::string> end_app =
      end_window ? desktop::foreground_window_program(p, *services.desktop_memory) : std::nullopt;
  services.recorder_state->with([&](RecorderState& s) {
    // Keys pressed since: nobody can tell where they went.
    release_held(s, FocusCheck{FocusCheck::Answer::unknown, "the recording stopped"});
    write_event(s, RecordedEnd{std::move(end_window), {}, std::move(end_kind), std::move(end_app)});
    s.last_typing_left_out = std::exchange(s.typing_left_out, {});
    s.recording = false;
    services.recorder_state->recording_active.store(false);
    s.events_file.reset();
  });

  // 2. The running session; it stays in place until the end.
  const std::optional<ActiveSession> session = services.active_session->get();
  if (!session) return err(kNoActiveSession);
  const std::filesystem::path& dir = session->dir;

  // 3-5. The analysis, on its own thread; the automatic name from the log first.
  const std::optional<std::string> auto_name =
      services.automatic_name ? services.automatic_name(dir / kEventsFileName, session->task_hint)
                              : std::nullopt;
  start_analysis(services, dir, session->task_hint, session->start_ts);

  // 6-8. What is known at once.
  write_hardware_context(p, *services.desktop_memory, dir);
  const std::optional<std::string> foreground = desktop::foreground_window_title(p, *services.desktop_memory);
  const std::optional<std::string> program =
      foreground ? desktop::foreground_window_program(p, *services.desktop_memory) : std::nullopt;
  const std::string app = program ? *program : foreground ? store::app_from_title(*foreground) : std::string();
  store::record_session_memory(app, session->task_hint, dir);
  write_session_meta(dir, foreground, app, session->start_ts, session->task_hint);

  // 9-10. The index entry, at the head of the index.
  const int64_t now_ns = orvela::clock()->wall_ns();
  std::string box_title;
  if (title) {
    box_title = *title;
  } else if (auto_name) {
    box_title = *auto_name;
  } else {
    box_title = untitled_session_title(now_ns);
  }
  Result<store::Box_> box = add_index_entry(dir, std::move(box_title), now_ns);

  // 11. No session runs any more.
  services.active_session->set(std::nullopt);
  // The recording has stopped either way; without its index entry the stop is no success (the
  // folder is taken up again at the next start).
  if (!box.ok()) log_line("Recording " + dir.filename().string() + " NOT indexed: " + box.error());
  return box;
}

// ---- Status --------------------------------------------------------------------------------------

json::Value recording_status(const Services& services) {
  const uint64_t duration = services.active_session->read([](const std::optional<ActiveSession>& a) {
    if (!a) return uint64_t{0};
    const uint64_t now = now_ms();
    return now > a->start_ts ? now - a->start_ts : uint64_t{0};
  });
  return json::Object{{"duration_ms", duration}, {"idle_ms", idle_ms(*services.recorder_state)}};
}

json::Value recording_session_info(const Services& services) {
  return services.active_session->read([](const std::optional<ActiveSession>& a) -> json::Value {
    if (!a) return json::Value();
    return json::Object{{"frame_count", a->frame_count},
                        {"start_ts", a->start_ts},
                        {"task_hint", a->task_hint ? json::Value(*a->task_hint) : json::Value()}};
  });
}

Result<uint64_t> capture_frame(const Services& services) {
  struct Next {
    std::filesystem::path dir;
    uint64_t number = 0;
    std::shared_ptr<image::ResizeWorker> worker;  // held until the frame is made
  };
  const std::optional<Next> next =
      services.active_session->with([](std::optional<ActiveSession>& a) -> std::optional<Next> {
        if (!a) return std::nullopt;
        ++a->frame_count;
        if (!a->frame_worker) {
          try {
            a->frame_worker = std::make_shared<image::ResizeWorker>();
          } catch (const std::system_error& e) {
            log_line(std::string("Frames are made on one thread: ") + e.what());
          }
        }
        return Next{a->dir, a->frame_count, a->frame_worker};
      });
  if (!next) return err(kNoActiveSession);
  if (Status s = capture_screen_frame(platform_of(services), *services.desktop_memory, next->dir, next->number,
                                      next->worker.get());
      !s.ok()) {
    return err(s.error());
  }
  return next->number;
}

// ---- Commands ------------------------------------------------------------------------------------

void register_session_commands(ipc::CommandTable& table, const Services& services) {
  using ipc::Args;
  using ipc::Call;
  using ipc::Run;

  table.add("start_session", Run::Sync, [services](const Call& call) {
    std::optional<std::string> task_hint;
    Args args(call);
    if (!args.take("taskHint", task_hint).ok()) return args.rejection();
    return ipc::reply_status(start_session(services, task_hint));
  });

  table.add("stop_session", Run::Sync, [services](const Call& call) {
    std::optional<std::string> title;
    Args args(call);
    if (!args.take("title", title).ok()) return args.rejection();
    const Result<store::Box_> box = finish_session(services, title);
    if (!box.ok()) return ipc::Reply::reject(box.error());
    // The index entry, with the applications whose typing was left out.
    const std::vector<std::string> left_out = services.recorder_state->with(
        [](const RecorderState& s) { return s.last_typing_left_out; });
    std::vector<json::Value> values;
    for (const std::string& app : left_out) values.emplace_back(app);
    json::Array names = json::Array::from_values(values.data(), values.data() + values.size());
    std::string reply = json::to_compact(box.value());
    reply.pop_back();  // the closing brace
    reply += ",\"typing_left_out\":" + json::to_compact(json::Value(std::move(names))) + "}";
    return ipc::Reply::json_text(std::move(reply));
  });

  table.add("get_recording_status", Run::Status,
            [services](const Call&) { return ipc::reply_value(recording_status(services)); });

  table.add("get_recording_session_info", Run::Status,
            [services](const Call&) {
              // The pill polls it all the time: an unchanged session answers with the text made at
              // its last change.
              return services.session_info_reply->get(services.active_session->generation(), [&] {
                return ipc::reply_value(recording_session_info(services));
              });
            },
            [session = services.active_session, kept = services.session_info_reply](
                const Call&) -> std::optional<ipc::Reply> {
              const std::optional<uint64_t> generation = session->generation_now();
              return generation ? kept->kept(*generation) : std::nullopt;
            });

  table.add("get_capture_interval", Run::Status,
            [recorder = services.recorder_state](const Call&) {
              return ipc::reply_value(json::Value(get_capture_interval(*recorder)));
            });

  table.add("capture_frame", Run::Async, [services](const Call&) {
    Result<uint64_t> n = capture_frame(services);
    if (!n.ok()) return ipc::Reply::reject(n.error());
    return ipc::reply_value(json::Value(n.value()));
  });

  table.add("show_recorder_window", Run::Async,
            [shell = services.shell, recorder = services.recorder_state](const Call&) {
              show_recorder_window(shell, recorder);
              return ipc::reply_null();
            });

  table.add("hide_recorder_window", Run::Async, [shell = services.shell](const Call&) {
    hide_recorder_window(shell);
    return ipc::reply_null();
  });

  table.add("stop_recording_from_overlay", Run::Async, [shell = services.shell](const Call&) {
    stop_recording_from_overlay(shell);
    return ipc::reply_null();
  });
}

void register_commands(ipc::CommandTable& table, const Services& services) {
  register_session_commands(table, services);
  register_session_file_commands(table);
}

}  // namespace orvela::recording
