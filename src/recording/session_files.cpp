#include "recording/session_files.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/base64.h"
#include "base/fs.h"
#include "base/ipc/command.h"
#include "recording/bounded_read.h"
#include "recording/commands.h"
#include "recording/event_log.h"
#include "recording/frames.h"
#include "recording/sensitive.h"
#include "recording/steps.h"
#include "store/data_dir.h"

namespace orvela::recording {
namespace {

namespace stdfs = std::filesystem;

inline constexpr const char* kFrameNotFound = "Frame not found";
inline constexpr const char* kDataUrlPrefix = "data:image/jpeg;base64,";

std::string invalid_session_folder(std::string_view given) {
  return "Invalid session folder: " + std::string(given);
}

// A session-file command: takes `sessionDir` and the other arguments, checks the folder, runs.
template <class Body>
ipc::Handler folder_command(Body body) {
  return [body](const ipc::Call& call) -> ipc::Reply {
    std::string session_dir;
    ipc::Args args(call);
    args.take("sessionDir", session_dir);
    return body(call, args, session_dir);
  };
}

}  // namespace

Result<stdfs::path> session_folder_from_page(std::string_view session_dir) {
  if (session_dir.empty() || session_dir.find('\0') != std::string_view::npos) {
    return err(invalid_session_folder(session_dir));
  }
  std::error_code ec;
  const stdfs::path target = stdfs::canonical(stdfs::path(std::string(session_dir)), ec);
  if (ec || !stdfs::is_directory(target, ec) || ec) return err(invalid_session_folder(session_dir));
  const stdfs::path sessions = stdfs::canonical(store::data_dir() / "sessions", ec);
  if (ec || target.parent_path() != sessions) return err(invalid_session_folder(session_dir));
  return target;
}

Result<std::string> frame_data_url(const stdfs::path& dir, uint64_t frame_index) {
  const FrameListing frames = list_frame_files(dir);
  if (!frames.listed) return err(frames.error);
  if (frame_index >= frames.files.size()) return err(kFrameNotFound);
  auto bytes = fs::read_regular_file(frames.files[frame_index], kMaxFrameFileBytes);
  if (!bytes.ok()) return err(bytes.error());
  return kDataUrlPrefix + base64_encode(*bytes);
}

Result<std::string> frame_description(const stdfs::path& dir, uint64_t frame_index) {
  // Positions count from 1; the position after the largest index is spelled out.
  const std::string name = frame_index == UINT64_MAX ? std::string("frame_18446744073709551616_desc.txt")
                                                     : frame_description_name(frame_index + 1);
  const stdfs::path file = dir / name;
  // A link, even a dangling one, is something there that cannot be read.
  std::error_code ec;
  if (stdfs::symlink_status(file, ec).type() == stdfs::file_type::not_found) return std::string();
  return fs::read_regular_text_file(file, kMaxSmallFileBytes);
}

std::vector<json::Value> events_for_frame(const stdfs::path& dir, uint64_t frame_index,
                                          uint64_t total_frames) {
  const stdfs::path file = dir / kEventsFile;
  std::error_code ec;
  if (!stdfs::exists(file, ec)) return {};
  if (total_frames == 0) return {};
  // Read twice as a stream: first the range of the time stamps, then the events of the slot.
  EventLogStream log(file);
  bool stamped = false;
  uint64_t min = 0;
  uint64_t max = 0;
  const bool read = log.for_each([&](const json::Value& e) {
    const std::optional<uint64_t> ts = event_ts(e);
    if (!ts) return;
    min = stamped ? std::min(min, *ts) : *ts;
    max = stamped ? std::max(max, *ts) : *ts;
    stamped = true;
  });
  if (!read || !stamped) return {};
  const uint64_t span = std::max<uint64_t>(max - min, 1);
  const uint64_t slot = span / total_frames;
  // Unsigned arithmetic that wraps around, as the slice bounds are defined.
  const uint64_t start = min + frame_index * slot;
  const uint64_t end = start + slot;
  std::vector<json::Value> events;
  const bool again = log.for_each([&](json::Value& e) {
    const std::optional<uint64_t> ts = event_ts(e);
    if (ts && *ts >= start && *ts < end) events.push_back(std::move(e));
  });
  if (!again) return {};
  return events;
}

Status save_annotations(const stdfs::path& dir, std::string_view data) {
  return fs::write_file_atomic(dir / kAnnotationsFile, data);
}

void register_session_file_commands(ipc::CommandTable& table) {
  using ipc::Args;
  using ipc::Call;
  using ipc::Reply;
  using ipc::Run;

  table.add("get_frame", Run::Sync, folder_command([](const Call&, Args& args, const std::string& given) {
    uint64_t frame_index = 0;
    args.take("frameIndex", frame_index);
    if (!args.ok()) return args.rejection();
    auto dir = session_folder_from_page(given);
    if (!dir.ok()) return Reply::reject(dir.error());
    auto url = frame_data_url(*dir, frame_index);
    if (!url.ok()) return Reply::reject(url.error());
    return ipc::reply_value(json::Value(std::move(url.value())));
  }));

  table.add("get_frame_description", Run::Sync,
            folder_command([](const Call&, Args& args, const std::string& given) {
              uint64_t frame_index = 0;
              args.take("frameIndex", frame_index);
              if (!args.ok()) return args.rejection();
              auto dir = session_folder_from_page(given);
              if (!dir.ok()) return Reply::reject(dir.error());
              auto text = frame_description(*dir, frame_index);
              if (!text.ok()) return Reply::reject(text.error());
              return ipc::reply_value(json::Value(std::move(text.value())));
            }));

  table.add("get_events_for_frame", Run::Sync,
            folder_command([](const Call&, Args& args, const std::string& given) {
              uint64_t frame_index = 0;
              uint64_t total_frames = 0;
              args.take("frameIndex", frame_index).take("totalFrames", total_frames);
              if (!args.ok()) return args.rejection();
              auto dir = session_folder_from_page(given);
              if (!dir.ok()) return Reply::reject(dir.error());
              return ipc::respond_list_result(events_for_frame(*dir, frame_index, total_frames));
            }));

  table.add("save_annotations", Run::Sync,
            folder_command([](const Call&, Args& args, const std::string& given) {
              std::string data;
              args.take("data", data);
              if (!args.ok()) return args.rejection();
              auto dir = session_folder_from_page(given);
              if (!dir.ok()) return Reply::reject(dir.error());
              return ipc::reply_status(save_annotations(*dir, data));
            }));

  table.add("get_sensitive_flags", Run::Sync,
            folder_command([](const Call&, Args& args, const std::string& given) {
              if (!args.ok()) return args.rejection();
              auto dir = session_folder_from_page(given);
              if (!dir.ok()) return Reply::reject(dir.error());
              return Reply::json_text(sensitive_flags_reply(get_sensitive_flags(*dir)));
            }));

  table.add("dismiss_sensitive_flags", Run::Sync,
            folder_command([](const Call&, Args& args, const std::string& given) {
              if (!args.ok()) return args.rejection();
              auto dir = session_folder_from_page(given);
              if (!dir.ok()) return Reply::reject(dir.error());
              return ipc::reply_status(remove_sensitive_flags(*dir));
            }));

  table.add("blur_sensitive_areas", Run::Sync,
            folder_command([](const Call&, Args& args, const std::string& given) {
              if (!args.ok()) return args.rejection();
              auto dir = session_folder_from_page(given);
              if (!dir.ok()) return Reply::reject(dir.error());
              return ipc::reply_status(blur_sensitive_areas(*dir));
            }));
}

}  // namespace orvela::recording
