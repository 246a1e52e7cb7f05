// orvela-test-host: the native side of Orvela with its pages served to a browser, for the browser
// tests. The native side is the headless driver's (sim_native.h): the application on the simulated
// shell and desktop, the data folder under $HOME, the clock in real time. The pages are the
// packaged context's embedded assets, served with their policy headers over the loopback HTTP
// bridge of docs/page-bridge.md.
//
//   orvela-test-host [--port N] [--update-endpoint URL] [--install-target PATH]
//                    [--update-pubkey BASE64] [--shimmy-folder DIR]
//
// It listens on 127.0.0.1 (on a free port unless --port), makes a random token, and once the
// application runs writes exactly one line on standard output:
//   {"url":"http://127.0.0.1:PORT","token":"…"}
// Every request must carry Host 127.0.0.1:PORT or localhost:PORT and, with an Origin, exactly
// http://127.0.0.1:PORT or http://localhost:PORT (else 403 "forbidden host" / "forbidden origin").
// /ipc, /events and /test/* need the header X-Orvela-Token with the token (else 401). A body is at
// most 16 MiB. The time a request may take and the connections a client may hold are bounded (see
// server.h and docs/page-bridge.md).
//
//   POST /ipc     {"label","cmd","args"}  the reply text of the call made by that window's page
//   POST /events  {"label","after"}       the window's events after that number, waiting up to
//                                         20 s: {"seq":LAST,"events":[…]}
//   GET  /PATH                            the embedded file, with its policy headers
// Test control:
//   POST /test/line     one driver line ({"cmd":…} or {"sim":…}, as orvela-ipc takes on its input)
//                       -> the answer line orvela-ipc would write for it
//   GET  /test/windows  the windows of the context by label: exists, destroyed, visible,
//                       minimized, maximized, focused, size, position, always_on_top,
//                       pill_style, ignore_cursor_events, title, drags, background_color
//                       ("#rrggbb" as the application icon last set it, or null)
//   GET  /test/calls    the page calls received so far, in order: [{"label","cmd"}…]
//   GET  /test/notifications  the desktop notifications sent so far: [{"title","body"}…]
//   POST /test/notifications  {"permitted":BOOL} whether the desktop allows notifications
//   POST /test/dialog   {"open": null|PATH|[PATH…]|{"err":TEXT}} or {"save": null|PATH|{"err":TEXT}}
//                       the answer of the next open or save dialog (null: the user cancels; a
//                       dialog without a scripted answer is cancelled)
//   POST /test/stub     {"cmd":NAME,"reply":{"ok":V}|{"err":TEXT}|null} calls of NAME that the
//                       application does not provide get that reply (null removes it; V is
//                       written back compactly, with the keys of its objects sorted)
//   POST /test/quit     asks the application to quit, as the page's quit does
// It serves until the application exits (quit_app, /test/quit, SIGINT, SIGTERM) and ends with the
// application's exit code; a start handed over to an instance already running on the data folder
// ends with 1. A restart the application asks for ends the host like an exit (said on stderr).
//
// --update-endpoint sets the packaged context's update endpoint (a plain http:// address on
// 127.0.0.1 is taken from this host only). --install-target names the file an update install
// replaces; by default a stand-in file in a fresh temporary folder, never this program.
// --update-pubkey replaces the packaged context's update key with a key made by the test (the
// Base64 of a minisign public-key file), so that packages the test signs verify.
// --shimmy-folder names the folder in which the local model server's program "shimmy" is looked
// for (by default this program's own folder). Programs that the application starts are recorded
// by the simulated desktop, not run.
#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/context.h"
#include "app/lib.h"
#include "app/page_commands.h"
#include "app/updater.h"
#include "base/fs.h"
#include "base/ipc/rejections.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/rt.h"
#include "bridge.h"
#include "server.h"
#include "lines.h"
#include "platform/page_assets.h"
#include "sim_lines.h"
#include "sim_native.h"

namespace {

using namespace orvela;
using namespace orvela::test_host;

constexpr int kUsageExitCode = 2;
constexpr int kRefusedExitCode = 1;
constexpr const char* kExitingText = "the application is exiting";
// How many page calls /test/calls keeps (the newest ones).
constexpr size_t kCallLogLimit = 10000;
// How long the end waits for the requests in progress to be answered.
constexpr std::chrono::seconds kStopWait{3};
// How long the first line waits for the stop-signal handler to be in.
constexpr std::chrono::seconds kHandlerWait{5};

struct Options {
  std::optional<uint16_t> port;
  std::optional<std::string> update_endpoint;
  std::optional<std::filesystem::path> install_target;
  std::optional<std::string> update_pubkey;
  std::optional<std::filesystem::path> shimmy_folder;
};

Result<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return err("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--port") {
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
        return err("--port must be a port number from 1 to 65535, got " + value);
      }
      o.port = static_cast<uint16_t>(port);
    } else if (arg == "--update-endpoint") {
      if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
        return err("--update-endpoint must be an http:// or https:// address, got " + value);
      }
      o.update_endpoint = value;
    } else if (arg == "--install-target") {
      if (value.empty()) return err("--install-target must name a file");
      o.install_target = std::filesystem::absolute(value);
    } else if (arg == "--update-pubkey") {
      if (value.empty()) return err("--update-pubkey must be the Base64 of a public-key file");
      o.update_pubkey = value;
    } else if (arg == "--shimmy-folder") {
      if (value.empty()) return err("--shimmy-folder must name a folder");
      o.shimmy_folder = std::filesystem::absolute(value);
    } else {
      return err("unknown option " + arg);
    }
  }
  return o;
}

// The context the application is built from, as the host also serves it.
class FixedContext final : public app::ContextProvider {
 public:
  explicit FixedContext(std::shared_ptr<const platform::AppContext> context)
      : context_(std::move(context)) {}
  platform::AppContext build_context() override { return *context_; }

 private:
  std::shared_ptr<const platform::AppContext> context_;
};

void text_answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void json_answer(httplib::Response& res, const std::string& json_text) {
  res.status = 200;
  res.set_content(json_text, "application/json");
}

// The request's body as a JSON object.
Result<json::Value> body_object(const httplib::Request& req) {
  Result<json::Value> v = json::parse(req.body);
  if (!v.ok()) return err("invalid request: " + v.error());
  if (!v->is_object()) return err("invalid request: expected a JSON object");
  return v;
}

// "#rrggbb" (the alpha left out).
std::string color_text(const platform::Rgba& c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (const uint8_t v : {c.r, c.g, c.b}) {
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 15]);
  }
  return out;
}

[[noreturn]] void park_forever() {
  for (;;) ::pause();
}

class Host {
 public:
  Host(ipc_driver::SimNative& native, std::shared_ptr<const platform::AppContext> context,
       std::string token, ipc_driver::SimLines& sims, int announce_fd,
       std::optional<std::filesystem::path> temp_folder)
      : native_(native),
        context_(std::move(context)),
        token_(std::move(token)),
        sims_(sims),
        announce_fd_(announce_fd),
        temp_folder_(std::move(temp_folder)),
        events_(labels()),
        server_(token_) {
    native_.shell->add_delivery_listener([this](const platform::sim::EmittedEvent& e) {
      events_.push(e.target, ipc_driver::event_line(e));
    });
  }

  // The application run's shared values: the host waits on them for the Ctrl-C handler.
  app::RunFlagsPtr run_flags() const { return flags_; }

  // Binds the listening socket on 127.0.0.1 and starts serving on a thread.
  Status start(std::optional<uint16_t> port) {
    configure();
    Result<uint16_t> bound = server_.start(port);
    if (!bound.ok()) return err(bound.error());
    port_ = *bound;
    // Written once the application runs: its windows exist and the calls are taken.
    native_.shell->post([this] { announce(); });
    return {};
  }

  // The application's end: answers what waits, stops serving and ends the process.
  [[noreturn]] void finish(int code) {
    if (finishing_.exchange(true)) park_forever();
    {
      std::lock_guard<std::mutex> lock(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    events_.close();
    sims_.interrupt();
    server_.stop();
    // The requests in progress are answered first; idle keep-alive connections are not waited for.
    (void)server_.wait_stopped(kStopWait);
    if (temp_folder_) {
      std::error_code ec;
      std::filesystem::remove_all(*temp_folder_, ec);
    }
    if (native_.shell->restart_requested()) {
      log_line("orvela-test-host: the application asked to start again; the test host ends instead");
    }
    if (native_.shell->handed_over()) {
      log_line("orvela-test-host: Orvela is already running on this data folder; this start was "
               "handed over to it");
      code = kRefusedExitCode;
    }
    app::end_process_now(code);
  }

 private:
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const platform::WindowConfig& w : context_->windows) out.push_back(w.label);
    return out;
  }

  // A test may stop the host with a signal as soon as it has the line: the stop-signal handler is
  // put in first (its installer runs on a thread of its own; it takes moments).
  void announce() {
    (void)flags_->ctrl_c_handler_ready.wait_for(kHandlerWait);
    std::string line = "{\"url\":";
    json::append_quoted(line, "http://127.0.0.1:" + std::to_string(port_));
    line += ",\"token\":";
    json::append_quoted(line, token_);
    line += "}\n";
    (void)fs::write_all(announce_fd_, line);
    ::close(announce_fd_);
  }

  void configure() {
    httplib::Server& routes = server_.routes();
    routes.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return screen(req, res) ? httplib::Server::HandlerResponse::Unhandled
                              : httplib::Server::HandlerResponse::Handled;
    });

    routes.Post("/ipc", [this](const httplib::Request& req, httplib::Response& res) {
      on_ipc(req, res);
    });
    routes.Post("/events", [this](const httplib::Request& req, httplib::Response& res) {
      on_events(req, res);
    });
    routes.Post("/test/line", [this](const httplib::Request& req, httplib::Response& res) {
      on_line(req, res);
    });
    routes.Get("/test/windows", [this](const httplib::Request&, httplib::Response& res) {
      json_answer(res, json::to_compact(windows()));
    });
    routes.Get("/test/calls", [this](const httplib::Request&, httplib::Response& res) {
      json_answer(res, json::to_compact(calls()));
    });
    routes.Get("/test/notifications", [this](const httplib::Request&, httplib::Response& res) {
      json_answer(res, json::to_compact(notifications()));
    });
    routes.Post("/test/notifications", [this](const httplib::Request& req, httplib::Response& res) {
      on_permit_notifications(req, res);
    });
    routes.Post("/test/dialog", [this](const httplib::Request& req, httplib::Response& res) {
      on_dialog(req, res);
    });
    routes.Post("/test/stub", [this](const httplib::Request& req, httplib::Response& res) {
      on_stub(req, res);
    });
    routes.Post("/test/quit", [this](const httplib::Request&, httplib::Response& res) {
      ipc::Call call;
      call.cmd = "quit_app";
      native_.shell->invoke(std::move(call), [](ipc::Reply) {});
      json_answer(res, "{\"ok\":null}");
    });
    routes.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const platform::ServedAsset asset = platform::serve_asset(*context_, req.path);
      res.status = asset.status;
      for (const auto& [name, value] : asset.headers) res.set_header(name, value);
      res.set_content(asset.body, asset.mime);
    });
  }

  // The checks of every request: who it is addressed to, where it comes from, its token and the
  // length of its body. Answers whether the request may go on; otherwise the answer is set.
  bool screen(const httplib::Request& req, httplib::Response& res) const {
    if (req.get_header_value_count("Host") != 1 ||
        !host_allowed(req.get_header_value("Host"), port_)) {
      text_answer(res, 403, kForbiddenHostText);
      return false;
    }
    if (req.has_header("Origin") && (req.get_header_value_count("Origin") != 1 ||
                                     !origin_allowed(req.get_header_value("Origin"), port_))) {
      text_answer(res, 403, kForbiddenOriginText);
      return false;
    }
    const bool guarded =
        req.path == "/ipc" || req.path == "/events" || req.path.rfind("/test/", 0) == 0;
    if (guarded && (req.get_header_value_count(kTokenHeader) != 1 ||
                    !token_matches(req.get_header_value(kTokenHeader), token_))) {
      text_answer(res, 401, kBadTokenText);
      return false;
    }
    // A body is read only with its length given, so that its bound holds before it is held.
    if (req.has_header("Transfer-Encoding")) {
      text_answer(res, 411, "a request body must come with its length");
      return false;
    }
    if (req.has_header("Content-Length")) {
      const std::string length = req.get_header_value("Content-Length");
      size_t n = 0;
      const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
      if (ec != std::errc() || end != length.data() + length.size()) {
        text_answer(res, 400, "invalid Content-Length");
        return false;
      }
      if (n > kMaxBodyBytes) {
        text_answer(res, 413,
                    "a request body is at most " + std::to_string(kMaxBodyBytes) + " bytes");
        return false;
      }
    }
    return true;
  }

  // Makes the call and waits for its reply; refused when the application ends first.
  ipc::Reply call(ipc::Call call) {
    auto slot = std::make_shared<std::optional<ipc::Reply>>();
    native_.shell->invoke(std::move(call), [this, slot](ipc::Reply r) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        *slot = std::move(r);
      }
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return slot->has_value() || ending_; });
    if (!slot->has_value()) return ipc::Reply::reject(kExitingText);
    return std::move(**slot);
  }

  void on_ipc(const httplib::Request& req, httplib::Response& res) {
    Result<json::Value> body = body_object(req);
    if (!body.ok()) return text_answer(res, 400, body.error());
    const json::Value* label = body->find("label");
    const json::Value* cmd = body->find("cmd");
    const json::Value* args = body->find("args");
    if (!label || !label->is_string() || !events_.has_label(label->as_string())) {
      return text_answer(res, 400, "invalid request: `label` must name a window of the application");
    }
    if (!cmd || !cmd->is_string()) {
      return text_answer(res, 400, "invalid request: `cmd` must be a string");
    }
    if (args && !args->is_null() && !args->is_object()) {
      return text_answer(res, 400, "invalid request: `args` must be an object");
    }
    ipc::Call c;
    c.cmd = cmd->as_string();
    c.page = label->as_string();
    if (args && !args->is_null()) c.args = *args;
    {
      std::lock_guard<std::mutex> lock(mu_);
      call_log_.emplace_back(c.page, c.cmd);
      while (call_log_.size() > kCallLogLimit) call_log_.pop_front();
    }
    const std::string name = c.cmd;
    ipc::Reply reply = call(std::move(c));
    if (!reply.ok && reply.body == ipc::not_found_text(name)) {
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = stubs_.find(name); it != stubs_.end()) reply = it->second;
    }
    json_answer(res, ipc_driver::reply_line(reply));
  }

  void on_events(const httplib::Request& req, httplib::Response& res) {
    Result<json::Value> body = body_object(req);
    if (!body.ok()) return text_answer(res, 400, body.error());
    const json::Value* label = body->find("label");
    const json::Value* after = body->find("after");
    if (!label || !label->is_string() || !events_.has_label(label->as_string())) {
      return text_answer(res, 400, "invalid request: `label` must name a window of the application");
    }
    if (after && !after->is_null() && !after->is_u64()) {
      return text_answer(res, 400, "invalid request: `after` must be a whole number");
    }
    const uint64_t from = after && after->is_u64() ? after->as_u64() : 0;
    EventQueues::Batch batch = events_.wait(label->as_string(), from, kEventWait);
    std::string text = "{\"seq\":" + std::to_string(batch.seq) + ",\"events\":[";
    for (size_t i = 0; i < batch.events.size(); ++i) {
      if (i) text += ',';
      text += batch.events[i];
    }
    json_answer(res, text + "]}");
  }

  // One driver line, as orvela-ipc answers it. Lines run one at a time: a sim line drives the
  // clock from the thread that runs it.
  void on_line(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> line_lock(line_mu_);
    if (ipc_driver::blank(req.body)) return json_answer(res, "");
    Result<ipc_driver::Line> parsed = ipc_driver::parse_line(req.body);
    if (!parsed.ok()) {
      return json_answer(res, ipc_driver::reply_line(ipc::Reply::reject(parsed.error())));
    }
    if (auto* sim = std::get_if<ipc_driver::SimLine>(&parsed.value())) {
      return json_answer(res, ipc_driver::reply_line(run_sim(*sim)));
    }
    ipc::Reply reply = call(std::move(std::get<ipc::Call>(parsed.value())));
    // On virtual time the threads the call started settle first, as the headless driver does.
    if (native_.clock->is_virtual() && !exiting()) {
      if (Status s = native_.clock->wait_threads(); !s.ok()) {
        log_line("orvela-test-host: the call's threads did not settle: " + s.error());
      }
    }
    json_answer(res, ipc_driver::reply_line(reply));
  }

  ipc::Reply run_sim(const ipc_driver::SimLine& sim) {
    // A sim line runs once the application runs; the first one also waits for what the start set
    // going.
    if (!native_.shell->on_ui([] {}) || exiting()) return ipc::Reply::reject(kExitingText);
    if (!sims_started_) {
      sims_started_ = true;
      if (Status s = sims_.settle(); !s.ok()) {
        log_line("orvela-test-host: the start did not settle: " + s.error());
      }
    }
    Result<json::Value> result = sims_.run(sim.action, sim.args);
    return result.ok() ? ipc::reply_value(*result) : ipc::Reply::reject(result.error());
  }

  void on_stub(const httplib::Request& req, httplib::Response& res) {
    Result<json::Value> body = body_object(req);
    if (!body.ok()) return text_answer(res, 400, body.error());
    const json::Value* cmd = body->find("cmd");
    const json::Value* reply = body->find("reply");
    if (!cmd || !cmd->is_string() || cmd->as_string().empty()) {
      return text_answer(res, 400, "invalid request: `cmd` must be a command name");
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!reply || reply->is_null()) {
      stubs_.erase(cmd->as_string());
      return json_answer(res, "{\"ok\":null}");
    }
    const json::Value* ok = reply->find("ok");
    const json::Value* error = reply->find("err");
    if (!reply->is_object() || reply->as_object().size() != 1 || (!ok && !error) ||
        (error && !error->is_string())) {
      return text_answer(res, 400,
                         "invalid request: `reply` must be {\"ok\":VALUE} or {\"err\":TEXT}");
    }
    stubs_[cmd->as_string()] =
        ok ? ipc::reply_value(*ok) : ipc::Reply::reject(error->as_string());
    json_answer(res, "{\"ok\":null}");
  }

  // The answer of the next open or save dialog: {"open": null | PATH | [PATH…] | {"err": TEXT}}
  // or {"save": null | PATH | {"err": TEXT}}; null is the user cancelling.
  void on_dialog(const httplib::Request& req, httplib::Response& res) {
    Result<json::Value> body = body_object(req);
    if (!body.ok()) return text_answer(res, 400, body.error());
    const json::Value* open = body->find("open");
    const json::Value* save = body->find("save");
    if (body->as_object().size() != 1 || (!open && !save)) {
      return text_answer(res, 400, "invalid request: expected {\"open\":…} or {\"save\":…}");
    }
    const json::Value& answer = open ? *open : *save;
    const json::Value* error = answer.find("err");
    if (answer.is_object() && (answer.as_object().size() != 1 || !error || !error->is_string())) {
      return text_answer(res, 400, "invalid request: a dialog's failure is {\"err\":TEXT}");
    }
    if (open) {
      if (error) {
        native_.shell->script_open_dialog(err(error->as_string()));
        return json_answer(res, "{\"ok\":null}");
      }
      std::vector<std::string> paths;
      if (answer.is_string()) {
        paths.push_back(answer.as_string());
      } else if (answer.is_array()) {
        for (const json::Value& p : answer.as_array()) {
          if (!p.is_string()) {
            return text_answer(res, 400, "invalid request: the chosen paths must be texts");
          }
          paths.push_back(p.as_string());
        }
      } else if (!answer.is_null()) {
        return text_answer(res, 400,
                           "invalid request: `open` must be null, a path, a list of paths or "
                           "{\"err\":TEXT}");
      }
      native_.shell->script_open_dialog(std::move(paths));
      return json_answer(res, "{\"ok\":null}");
    }
    if (error) {
      native_.shell->script_save_dialog(err(error->as_string()));
    } else if (answer.is_string()) {
      native_.shell->script_save_dialog(std::optional<std::string>(answer.as_string()));
    } else if (answer.is_null()) {
      native_.shell->script_save_dialog(std::optional<std::string>());
    } else {
      return text_answer(res, 400,
                         "invalid request: `save` must be null, a path or {\"err\":TEXT}");
    }
    json_answer(res, "{\"ok\":null}");
  }

  // {"permitted": BOOL}: whether the desktop allows notifications from now on.
  void on_permit_notifications(const httplib::Request& req, httplib::Response& res) {
    Result<json::Value> body = body_object(req);
    if (!body.ok()) return text_answer(res, 400, body.error());
    const json::Value* permitted = body->find("permitted");
    if (!permitted || !permitted->is_bool()) {
      return text_answer(res, 400, "invalid request: `permitted` must be true or false");
    }
    native_.shell->set_notifications_permitted(permitted->as_bool());
    json_answer(res, "{\"ok\":null}");
  }

  json::Value notifications() const {
    json::Array out;
    for (const platform::sim::SentNotification& n : native_.shell->notifications()) {
      out.push_back(json::Object{{"title", n.title}, {"body", n.body}});
    }
    return out;
  }

  json::Value windows() const {
    json::Object out;
    for (const std::string& label : labels()) {
      json::Object w;
      w.emplace("label", label);
      const std::optional<platform::sim::WindowState> s = native_.shell->window(label);
      w.emplace("exists", s.has_value());
      w.emplace("destroyed", !s.has_value());
      if (s) {
        w.emplace("visible", s->visible);
        w.emplace("minimized", s->minimized);
        w.emplace("maximized", s->maximized);
        w.emplace("focused", s->focused);
        w.emplace("size", json::Object{{"width", s->size.width}, {"height", s->size.height}});
        w.emplace("position", json::Object{{"x", s->position.x}, {"y", s->position.y}});
        w.emplace("always_on_top", s->always_on_top);
        w.emplace("pill_style", s->pill_style);
        w.emplace("ignore_cursor_events", s->ignore_cursor_events);
        w.emplace("title", s->config.title);
        w.emplace("drags", s->drags);
        w.emplace("background_color",
                  s->background_color ? json::Value(color_text(*s->background_color)) : json::Value());
      }
      out.emplace(label, std::move(w));
    }
    return out;
  }

  json::Value calls() const {
    json::Array out;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [label, cmd] : call_log_) {
      out.push_back(json::Object{{"label", label}, {"cmd", cmd}});
    }
    return out;
  }

  bool exiting() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ending_;
  }

  ipc_driver::SimNative& native_;
  std::shared_ptr<const platform::AppContext> context_;
  const std::string token_;
  ipc_driver::SimLines& sims_;
  const int announce_fd_;
  const std::optional<std::filesystem::path> temp_folder_;
  EventQueues events_;
  BridgeServer server_;
  uint16_t port_ = 0;
  std::atomic<bool> finishing_{false};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ending_ = false;
  std::deque<std::pair<std::string, std::string>> call_log_;
  std::map<std::string, ipc::Reply> stubs_;

  std::mutex line_mu_;         // one driver line at a time
  bool sims_started_ = false;  // guarded by line_mu_
  const app::RunFlagsPtr flags_ = std::make_shared<app::RunFlags>();
};

// A stand-in for the installed program in a fresh temporary folder: what an update install
// replaces when no --install-target is given.
Result<std::pair<std::filesystem::path, std::filesystem::path>> make_install_stand_in() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "orvela-test-host-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    return err("cannot make a temporary folder in " + base.string() + ": " + std::strerror(errno));
  }
  const std::filesystem::path folder = pattern;
  const std::filesystem::path target = folder / "orvela";
  if (Status s = fs::write_file_atomic(target, "the installed program (a stand-in)\n"); !s.ok()) {
    return err(s.error());
  }
  return std::make_pair(folder, target);
}

}  // namespace

int main(int argc, char** argv) {
  // The first line keeps the real standard output; everything else written there lands on stderr.
  const int announce_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (announce_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("orvela-test-host");
    return 1;
  }

  Result<Options> options = parse_options(argc, argv);
  if (!options.ok()) {
    log_line("orvela-test-host: " + options.error());
    log_line("usage: orvela-test-host [--port N] [--update-endpoint URL] [--install-target PATH] "
             "[--update-pubkey BASE64] [--shimmy-folder DIR]");
    return kUsageExitCode;
  }

  Result<std::string> token = make_token();
  if (!token.ok()) {
    log_line("orvela-test-host: " + token.error());
    return 1;
  }

  std::optional<std::filesystem::path> temp_folder;
  std::filesystem::path install_target;
  if (options->install_target) {
    install_target = *options->install_target;
  } else {
    auto stand_in = make_install_stand_in();
    if (!stand_in.ok()) {
      log_line("orvela-test-host: " + stand_in.error());
      return 1;
    }
    temp_folder = stand_in->first;
    install_target = stand_in->second;
  }

  Result<ipc_driver::SimNative> native = ipc_driver::install_sim_native(argc, argv);
  if (!native.ok()) {
    log_line("orvela-test-host: " + native.error());
    return kRefusedExitCode;
  }

  // The packaged context, with the update endpoint of this run.
  platform::AppContext context = app::PackagedContext().build_context();
  if (options->update_endpoint) context.updater.endpoints = {*options->update_endpoint};
  if (options->update_pubkey) context.updater.pubkey = *options->update_pubkey;
  auto shared_context = std::make_shared<const platform::AppContext>(std::move(context));

  // The updater of the packaged context, except that it replaces the stand-in file (or the file
  // given) and may ask the stand-in servers of the tests over plain http on 127.0.0.1.
  app::UpdaterOptions updater;
  updater.endpoints = shared_context->updater.endpoints;
  updater.pubkey = shared_context->updater.pubkey;
  updater.current_version = shared_context->package.version;
  updater.install_target = install_target;
  updater.allow_loopback_http = true;

  // main never returns: the host lives until the process ends.
  static auto* const sims =
      new ipc_driver::SimLines(native->clock, native->desktop, native->processes, native->system, native->shell);
  static auto* const native_side = new ipc_driver::SimNative(std::move(native.value()));
  static Host* const host =
      new Host(*native_side, shared_context, std::move(token.value()), *sims, announce_fd,
               temp_folder);
  if (Status s = host->start(options->port); !s.ok()) {
    log_line("orvela-test-host: " + s.error());
    return 1;
  }

  app::RunOptions run_options = ipc_driver::sim_run_options(*native_side);
  run_options.context = std::make_shared<FixedContext>(shared_context);
  run_options.update_service = app::updater_service(std::move(updater));
  run_options.end_process = [](int code) { host->finish(code); };
  if (options->shimmy_folder) run_options.local_servers.settings.shimmy_folder = *options->shimmy_folder;
  run_options.flags = host->run_flags();
  app::run(std::move(run_options));
}
