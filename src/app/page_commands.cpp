#include "app/page_commands.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/app_state.h"
#include "base/json/record.h"
#include "base/rt.h"

namespace orvela::app {

namespace {

// The arguments of the dialogs and notifications, as the pages send them.
struct DialogFilterArg {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptionsArg {
  std::optional<std::string> title;
  std::optional<std::vector<DialogFilterArg>> filters;
  std::optional<std::string> default_path;
  std::optional<bool> multiple;
  std::optional<bool> directory;
};

struct NotifyOptionsArg {
  std::string title;
  std::optional<std::string> body;
};

struct SizeArg {
  double width = 0;
  double height = 0;
};

}  // namespace

}  // namespace orvela::app

namespace orvela::json {

template <>
struct Record<app::DialogFilterArg> {
  static constexpr std::string_view name = "DialogFilter";
  static constexpr auto fields = std::make_tuple(field("name", &app::DialogFilterArg::name),
                                                 field("extensions", &app::DialogFilterArg::extensions));
};

template <>
struct Record<app::DialogOptionsArg> {
  static constexpr std::string_view name = "DialogOptions";
  static constexpr auto fields = std::make_tuple(
      field("title", &app::DialogOptionsArg::title), field("filters", &app::DialogOptionsArg::filters),
      field("defaultPath", &app::DialogOptionsArg::default_path),
      field("multiple", &app::DialogOptionsArg::multiple),
      field("directory", &app::DialogOptionsArg::directory));
};

template <>
struct Record<app::NotifyOptionsArg> {
  static constexpr std::string_view name = "NotifyOptions";
  static constexpr auto fields = std::make_tuple(field("title", &app::NotifyOptionsArg::title),
                                                 field("body", &app::NotifyOptionsArg::body));
};

template <>
struct Record<app::SizeArg> {
  static constexpr std::string_view name = "LogicalSize";
  static constexpr auto fields =
      std::make_tuple(field("width", &app::SizeArg::width), field("height", &app::SizeArg::height));
};

}  // namespace orvela::json

namespace orvela::app {

namespace {

using ipc::Args;
using ipc::Call;
using ipc::Reply;

// Hands the reply to the page, then runs what must follow it.
void finish(const ipc::Responder& respond, Reply reply) {
  std::function<void()> after = std::move(reply.after_reply);
  reply.after_reply = nullptr;
  respond(std::move(reply));
  if (after) after();
}

Reply reply_bool(const Result<bool>& r) {
  return r.ok() ? ipc::reply_value(json::Value(r.value())) : Reply::reject(r.error());
}

platform::FileDialogOptions dialog_options(const std::optional<DialogOptionsArg>& arg) {
  platform::FileDialogOptions o;
  if (!arg) return o;
  o.title = arg->title.value_or("");
  if (arg->filters) {
    for (const DialogFilterArg& f : *arg->filters) o.filters.push_back({f.name, f.extensions});
  }
  o.default_path = arg->default_path.value_or("");
  o.multiple = arg->multiple.value_or(false);
  o.directory = arg->directory.value_or(false);
  return o;
}

// An event name may hold only letters, digits and "-", "/", ":", "_".
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

const char* kEventNameText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// ---- Pure path operations (POSIX paths, nothing on disk is asked) -----------------------------

// The path without trailing separators (the root stays "/").
std::string trim_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

Result<std::string> path_basename(const std::string& path, const std::optional<std::string>& ext) {
  const std::string p = trim_trailing_slashes(path);
  const size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return err("Couldn't get the basename");
  if (ext && !ext->empty() && name.size() > ext->size() &&
      name.compare(name.size() - ext->size(), ext->size(), *ext) == 0) {
    name.resize(name.size() - ext->size());
  }
  return name;
}

Result<std::string> path_dirname(const std::string& path) {
  const std::string p = trim_trailing_slashes(path);
  const size_t slash = p.rfind('/');
  if (p == "/" || slash == std::string::npos) return err("Couldn't get the parent directory");
  if (slash == 0) return std::string("/");
  return trim_trailing_slashes(p.substr(0, slash));
}

Result<std::string> path_extname(const std::string& path) {
  Result<std::string> name = path_basename(path, std::nullopt);
  if (!name.ok()) return err("Couldn't get the extension of the file");
  const std::string& n = name.value();
  const size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == n.size()) {
    return err("Couldn't get the extension of the file");
  }
  return n.substr(dot + 1);
}

std::string path_normalize(const std::string& path) {
  std::string n = std::filesystem::path(path).lexically_normal().generic_string();
  n = trim_trailing_slashes(n);
  return n.empty() ? "." : n;
}

std::string path_join(const std::vector<std::string>& parts) {
  std::filesystem::path joined;
  for (const std::string& part : parts) joined /= part;
  return joined.generic_string();
}

}  // namespace

std::filesystem::path running_program_file() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

UpdateService updater_service(const platform::UpdaterConfig& config, const std::string& version) {
  UpdaterOptions options;
  options.endpoints = config.endpoints;
  options.pubkey = config.pubkey;
  options.current_version = version;
  options.install_target = running_program_file();
  return updater_service(std::move(options));
}

UpdateService updater_service(UpdaterOptions options) {
  auto updater = std::make_shared<const Updater>(std::move(options));
  UpdateService s;
  s.check = [updater] { return updater->check(); };
  s.download = [updater](const UpdateInfo& info) { return updater->download(info); };
  s.install = [updater](const DownloadedUpdate& update) { return updater->install(update); };
  return s;
}

PageCommands::PageCommands(std::weak_ptr<platform::Shell> shell,
                           std::function<void(std::function<void()>)> background)
    : shell_(std::move(shell)), background_(std::move(background)) {
  register_all();
}

void PageCommands::configure(const platform::AppContext& context) {
  UpdateService updates = updater_service(context.updater, context.package.version);
  std::lock_guard<std::mutex> lock(mu_);
  package_ = context.package;
  windows_ = context.windows;
  capability_ = std::set<std::string>(context.capability.begin(), context.capability.end());
  updates_ = std::make_shared<const UpdateService>(std::move(updates));
}

void PageCommands::set_update_service(UpdateService service) {
  std::lock_guard<std::mutex> lock(mu_);
  updates_ = std::make_shared<const UpdateService>(std::move(service));
}

ipc::Reply PageCommands::ending_reply(std::function<void(platform::Shell&)> end) const {
  Reply reply = ipc::reply_null();
  reply.after_reply = [weak = shell_, end = std::move(end)] {
    std::shared_ptr<platform::Shell> s = weak.lock();
    if (!s) return;
    if (const std::shared_ptr<AppState> state = s->state<AppState>()) {
      state->flags->quitting.exchange(true);
    }
    end(*s);
  };
  return reply;
}

std::shared_ptr<platform::Shell> PageCommands::shell() const {
  std::shared_ptr<platform::Shell> s = shell_.lock();
  rt::check(s != nullptr, "the application shell is gone");
  return s;
}

void PageCommands::invoke(ipc::Call call, ipc::Responder respond) {
  rt::check(call.cmd.rfind(kPluginPrefix, 0) == 0, "a shell command without its prefix");
  const std::string name = call.cmd.substr(std::string_view(kPluginPrefix).size());
  bool allowed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    allowed = capability_.contains(name);
  }
  if (!allowed) {
    respond(Reply::reject("Command " + call.cmd + " not allowed"));
    return;
  }
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    respond(Reply::reject("Command " + call.cmd + " is not available"));
    return;
  }
  it->second(call, std::move(respond));
}

void PageCommands::add(const std::string& name, Handler handler) {
  rt::check(!handlers_.contains(name), "shell command registered twice");
  handlers_.emplace(name, std::move(handler));
}

void PageCommands::add_now(const std::string& name, std::function<Reply(const Call&)> body) {
  add(name, [body = std::move(body)](const Call& call, ipc::Responder respond) {
    finish(respond, body(call));
  });
}

void PageCommands::run_off_ui(ipc::Responder respond, std::function<Reply()> body) {
  background_([weak = shell_, respond = std::move(respond), body = std::move(body)]() mutable {
    Reply reply = body();
    std::shared_ptr<platform::Shell> shell = weak.lock();
    if (!shell) return;
    shell->post([respond = std::move(respond), reply = std::move(reply)]() mutable {
      finish(respond, std::move(reply));
    });
  });
}

// ---- Updater registry ---------------------------------------------------------------------------

uint32_t PageCommands::remember(UpdateInfo info) {
  std::lock_guard<std::mutex> lock(mu_);
  const uint32_t rid = next_rid_++;
  known_[rid] = Known{std::move(info), std::nullopt};
  while (known_.size() > kMaxKnownUpdates) known_.erase(known_.begin());
  return rid;
}

std::optional<UpdateInfo> PageCommands::known_info(uint32_t rid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = known_.find(rid);
  if (it == known_.end()) return std::nullopt;
  return it->second.info;
}

std::optional<DownloadedUpdate> PageCommands::known_download(uint32_t rid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = known_.find(rid);
  if (it == known_.end()) return std::nullopt;
  return it->second.downloaded;
}

void PageCommands::keep_download(uint32_t rid, DownloadedUpdate update) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = known_.find(rid);
  if (it == known_.end()) return;
  for (auto& [other_rid, known] : known_) known.downloaded.reset();
  it->second.downloaded = std::move(update);
}

std::shared_ptr<const UpdateService> PageCommands::update_service() const {
  std::lock_guard<std::mutex> lock(mu_);
  return updates_;
}

ipc::Reply PageCommands::download(uint32_t rid, bool then_install) {
  std::optional<UpdateInfo> info = known_info(rid);
  if (!info) return Reply::reject("Update not found: " + std::to_string(rid));
  const std::shared_ptr<const UpdateService> updates = update_service();
  if (!updates) return Reply::reject("the updater is not configured");
  Result<DownloadedUpdate> downloaded = updates->download(*info);
  if (!downloaded.ok()) return Reply::reject(downloaded.error());
  if (then_install) return ipc::reply_status(updates->install(downloaded.value()));
  keep_download(rid, std::move(downloaded.value()));
  return ipc::reply_null();
}

// ---- The commands -------------------------------------------------------------------------------

void PageCommands::register_all() {
  add_window_commands();
  add_app_commands();
  add_notification_commands();
  add_dialog_commands();
  add_event_commands();
  add_updater_commands();
  add_path_commands();
}

void PageCommands::add_window_commands() {
  // Window operations that change a window: {label} -> null.
  using WindowOp = Status (platform::Shell::*)(const std::string&);
  const std::pair<const char*, WindowOp> window_ops[] = {
      {"show", &platform::Shell::show},
      {"hide", &platform::Shell::hide},
      {"set_focus", &platform::Shell::set_focus},
      {"minimize", &platform::Shell::minimize},
      {"maximize", &platform::Shell::maximize},
      {"unmaximize", &platform::Shell::unmaximize},
      {"toggle_maximize", &platform::Shell::toggle_maximize},
      // The title bar's own maximize toggle on a double-click of its drag region.
      {"internal_toggle_maximize", &platform::Shell::toggle_maximize},
      {"close", &platform::Shell::close},
      {"start_dragging", &platform::Shell::start_dragging},
  };
  for (const auto& [name, op] : window_ops) {
    add_now(std::string("window|") + name, [this, op](const Call& call) {
      std::string label;
      Args args(call);
      if (!args.take("label", label).ok()) return args.rejection();
      return ipc::reply_status(((*shell()).*op)(label));
    });
  }

  // A page never makes a window smaller than the window's minimum size.
  add_now("window|set_size", [this](const Call& call) {
    std::string label;
    SizeArg size;
    Args args(call);
    if (!args.take("label", label).take("value", size).ok()) return args.rejection();
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 ||
        size.height <= 0) {
      return Reply::reject(ipc::invalid_args_text("value", call.cmd,
                                                  "the width and height must be positive"));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const platform::WindowConfig& w : windows_) {
        if (w.label != label) continue;
        if (w.min_width) size.width = std::max(size.width, *w.min_width);
        if (w.min_height) size.height = std::max(size.height, *w.min_height);
      }
    }
    return ipc::reply_status(shell()->set_size(label, platform::Size{size.width, size.height}));
  });

  using WindowQuery = Result<bool> (platform::Shell::*)(const std::string&) const;
  const std::pair<const char*, WindowQuery> window_queries[] = {
      {"is_maximized", &platform::Shell::is_maximized},
      {"is_visible", &platform::Shell::is_visible},
      {"is_minimized", &platform::Shell::is_minimized},
      {"is_focused", &platform::Shell::is_focused},
  };
  for (const auto& [name, query] : window_queries) {
    add_now(std::string("window|") + name, [this, query](const Call& call) {
      std::string label;
      Args args(call);
      if (!args.take("label", label).ok()) return args.rejection();
      return reply_bool(((*shell()).*query)(label));
    });
  }

  // The windows of the context that still exist, in the context's order.
  add_now("window|get_all_windows", [this](const Call&) {
    std::vector<std::string> labels;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const platform::WindowConfig& w : windows_) labels.push_back(w.label);
    }
    std::shared_ptr<platform::Shell> s = shell();
    json::Array out;
    for (const std::string& label : labels) {
      if (s->has_window(label)) out.push_back(json::Value(label));
    }
    return ipc::reply_value(json::Value(std::move(out)));
  });
}

void PageCommands::add_app_commands() {
  add_now("app|version", [this](const Call&) {
    std::lock_guard<std::mutex> lock(mu_);
    return ipc::reply_value(json::Value(package_.version));
  });
  add_now("app|name", [this](const Call&) {
    std::lock_guard<std::mutex> lock(mu_);
    return ipc::reply_value(json::Value(package_.product_name));
  });
  add_now("app|identifier", [this](const Call&) {
    std::lock_guard<std::mutex> lock(mu_);
    return ipc::reply_value(json::Value(package_.identifier));
  });
  add_now("app|shell_version",
          [](const Call&) { return ipc::reply_value(json::Value(kShellVersion)); });

  // ---- process: the program ends (and starts again) right after the reply.
  add_now("process|restart", [this](const Call&) {
    return ending_reply([](platform::Shell& s) { s.restart(); });
  });
  add_now("process|exit", [this](const Call& call) {
    int32_t code = 0;
    Args args(call);
    if (!args.take("code", code).ok()) return args.rejection();
    return ending_reply([code](platform::Shell& s) { s.exit(code); });
  });
}

void PageCommands::add_notification_commands() {
  // The desktop's notification server may take its time: these replies wait for its answer (the
  // shell bounds the wait), never the UI thread.
  add("notification|is_permission_granted", [this](const Call&, ipc::Responder respond) {
    shell()->check_notifications(
        [respond](bool permitted) { respond(ipc::reply_value(json::Value(permitted))); });
  });
  // Permission is the desktop's to give: the answer is whether notifications can be shown.
  add("notification|request_permission", [this](const Call&, ipc::Responder respond) {
    shell()->check_notifications([respond](bool permitted) {
      respond(ipc::reply_value(json::Value(permitted ? "granted" : "denied")));
    });
  });
  // The reply says "shown" (null) only once the notification server has taken the notification.
  add("notification|notify", [this](const Call& call, ipc::Responder respond) {
    NotifyOptionsArg options;
    Args args(call);
    if (!args.take("options", options).ok()) return respond(args.rejection());
    shell()->send_notification(options.title, options.body.value_or(""),
                               [respond](Status shown) { respond(ipc::reply_status(shown)); });
  });
}

void PageCommands::add_dialog_commands() {
  // ---- dialog: modal to the calling page's window; the reply waits for the user's answer.
  add("dialog|open", [this](const Call& call, ipc::Responder respond) {
    std::optional<DialogOptionsArg> options;
    Args args(call);
    if (!args.take("options", options).ok()) return respond(args.rejection());
    platform::FileDialogOptions o = dialog_options(options);
    const bool multiple = o.multiple;
    shell()->open_dialog(call.page, std::move(o),
                         [respond, multiple](Result<std::vector<std::string>> chosen) {
                           if (!chosen.ok()) return respond(Reply::reject(chosen.error()));
                           const std::vector<std::string>& paths = chosen.value();
                           if (paths.empty()) return respond(ipc::reply_null());
                           if (!multiple) return respond(ipc::reply_value(json::Value(paths.front())));
                           json::Array list;
                           for (const std::string& p : paths) list.push_back(json::Value(p));
                           respond(ipc::reply_value(json::Value(std::move(list))));
                         });
  });
  add("dialog|save", [this](const Call& call, ipc::Responder respond) {
    std::optional<DialogOptionsArg> options;
    Args args(call);
    if (!args.take("options", options).ok()) return respond(args.rejection());
    platform::FileDialogOptions o = dialog_options(options);
    o.multiple = false;
    o.directory = false;
    shell()->save_dialog(call.page, std::move(o),
                         [respond](Result<std::optional<std::string>> chosen) {
                           if (!chosen.ok()) return respond(Reply::reject(chosen.error()));
                           if (!chosen.value()) return respond(ipc::reply_null());
                           respond(ipc::reply_value(json::Value(*chosen.value())));
                         });
  });
  add("dialog|message", [this](const Call& call, ipc::Responder respond) {
    std::string message;
    std::optional<std::string> title;
    std::optional<std::string> kind;
    Args args(call);
    if (!args.take("message", message).take("title", title).take("kind", kind).ok()) {
      return respond(args.rejection());
    }
    platform::MessageKind k = platform::MessageKind::Info;
    const std::string kind_text = kind.value_or("info");
    if (kind_text == "warning") {
      k = platform::MessageKind::Warning;
    } else if (kind_text == "error") {
      k = platform::MessageKind::Error;
    } else if (kind_text != "info") {
      return respond(Reply::reject(ipc::invalid_args_text(
          "kind", call.cmd,
          "unknown variant `" + kind_text + "`, expected one of `info`, `warning`, `error`")));
    }
    shell()->message_dialog(call.page, title.value_or(""), message, k,
                            [respond](Status s) { respond(ipc::reply_status(s)); });
  });
}

void PageCommands::add_event_commands() {
  // ---- event: the payload travels as its compact JSON text.
  add_now("event|emit", [this](const Call& call) {
    std::string event;
    json::Value payload;
    Args args(call);
    if (!args.take("event", event).take("payload", payload).ok()) return args.rejection();
    if (!valid_event_name(event)) return Reply::reject(kEventNameText);
    shell()->emit_all(event, json::to_compact(payload));
    return ipc::reply_null();
  });
  add_now("event|emit_to", [this](const Call& call) {
    std::string target;
    std::string event;
    json::Value payload;
    Args args(call);
    if (!args.take("target", target).take("event", event).take("payload", payload).ok()) {
      return args.rejection();
    }
    if (!valid_event_name(event)) return Reply::reject(kEventNameText);
    std::shared_ptr<platform::Shell> s = shell();
    if (!s->has_window(target)) return Reply::reject("window not found: " + target);
    s->emit_to(target, event, json::to_compact(payload));
    return ipc::reply_null();
  });
}

void PageCommands::add_updater_commands() {
  // ---- updater: asking the endpoint, downloading and installing run off the UI thread.
  add("updater|check", [this](const Call&, ipc::Responder respond) {
    const std::shared_ptr<const UpdateService> updates = update_service();
    if (!updates) return respond(Reply::reject("the updater is not configured"));
    run_off_ui(std::move(respond), [this, updates]() -> Reply {
      Result<std::optional<UpdateInfo>> found = updates->check();
      if (!found.ok()) return Reply::reject(found.error());
      if (!found.value()) return ipc::reply_null();
      const UpdateInfo& info = *found.value();
      json::Object o;
      o.emplace("version", json::Value(info.version));
      o.emplace("currentVersion", json::Value(info.current_version));
      o.emplace("date", info.pub_date.empty() ? json::Value() : json::Value(info.pub_date));
      o.emplace("body", info.notes.empty() ? json::Value() : json::Value(info.notes));
      o.emplace("rid", json::Value(remember(info)));
      return ipc::reply_value(json::Value(std::move(o)));
    });
  });
  const std::pair<const char*, bool> downloads[] = {{"updater|download", false},
                                                    {"updater|download_and_install", true}};
  for (const auto& [name, then_install] : downloads) {
    add(name, [this, then_install](const Call& call, ipc::Responder respond) {
      uint32_t rid = 0;
      Args args(call);
      if (!args.take("rid", rid).ok()) return respond(args.rejection());
      run_off_ui(std::move(respond), [this, rid, then_install] { return download(rid, then_install); });
    });
  }
  add("updater|install", [this](const Call& call, ipc::Responder respond) {
    uint32_t rid = 0;
    Args args(call);
    if (!args.take("rid", rid).ok()) return respond(args.rejection());
    if (!known_info(rid)) return respond(Reply::reject("Update not found: " + std::to_string(rid)));
    run_off_ui(std::move(respond), [this, rid]() -> Reply {
      std::optional<DownloadedUpdate> update = known_download(rid);
      if (!update) return Reply::reject("The update " + std::to_string(rid) + " was not downloaded");
      const std::shared_ptr<const UpdateService> updates = update_service();
      if (!updates) return Reply::reject("the updater is not configured");
      return ipc::reply_status(updates->install(*update));
    });
  });
}

void PageCommands::add_path_commands() {
  // ---- path: the operations that work on the text alone.
  add_now("path|basename", [](const Call& call) {
    std::string path;
    std::optional<std::string> ext;
    Args args(call);
    if (!args.take("path", path).take("ext", ext).ok()) return args.rejection();
    Result<std::string> r = path_basename(path, ext);
    return r.ok() ? ipc::reply_value(json::Value(r.value())) : Reply::reject(r.error());
  });
  add_now("path|dirname", [](const Call& call) {
    std::string path;
    Args args(call);
    if (!args.take("path", path).ok()) return args.rejection();
    Result<std::string> r = path_dirname(path);
    return r.ok() ? ipc::reply_value(json::Value(r.value())) : Reply::reject(r.error());
  });
  add_now("path|extname", [](const Call& call) {
    std::string path;
    Args args(call);
    if (!args.take("path", path).ok()) return args.rejection();
    Result<std::string> r = path_extname(path);
    return r.ok() ? ipc::reply_value(json::Value(r.value())) : Reply::reject(r.error());
  });
  add_now("path|is_absolute", [](const Call& call) {
    std::string path;
    Args args(call);
    if (!args.take("path", path).ok()) return args.rejection();
    return ipc::reply_value(json::Value(!path.empty() && path.front() == '/'));
  });
  add_now("path|join", [](const Call& call) {
    std::vector<std::string> paths;
    Args args(call);
    if (!args.take("paths", paths).ok()) return args.rejection();
    return ipc::reply_value(json::Value(path_join(paths)));
  });
  add_now("path|normalize", [](const Call& call) {
    std::string path;
    Args args(call);
    if (!args.take("path", path).ok()) return args.rejection();
    return ipc::reply_value(json::Value(path_normalize(path)));
  });
}

}  // namespace orvela::app
