#include "local_ai/ollama_setup.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <system_error>

#include "base/disk.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/http.h"
#include "base/sha256.h"
#include "base/time.h"
#include "local_ai/commands_setup.h"
#include "local_ai/servers.h"
#include "platform/platform.h"
#include "store/config.h"

namespace orvela::local_ai {

namespace {

using std::filesystem::path;
using namespace std::chrono_literals;

// The user's own install: the archive is unpacked into ~/.local and puts the program in bin/.
constexpr const char* kUserInstallFolder = ".local";
constexpr const char* kUserProgram = "ollama";

// The program may take a moment to appear after the unpacker ended: it is looked for up to 31
// times, one second apart.
constexpr int kProgramChecks = 31;
constexpr auto kProgramCheckPause = 1s;

// The server's readiness before a pull: up to 30 tries, 2 seconds apart after a failed one.
constexpr int kOllamaReadyTries = 30;
constexpr auto kOllamaReadyPause = 2s;

// The most of a listing taken in while waiting for the server, and of a pull's output.
constexpr size_t kMaxListingBytes = size_t{4} << 20;
constexpr size_t kMaxPullOutput = size_t{1} << 20;

constexpr const char* kAlreadyInstalled = "Ollama already installed";
constexpr const char* kDownloading = "Downloading Ollama\u2026";
constexpr const char* kInstalling = "Installing Ollama\u2026";
constexpr const char* kInstalled = "Ollama installed!";

constexpr const char* kNoDigest =
    "Ollama was not installed: no SHA-256 digest of its download is configured "
    "(\"ollama_installer_sha256\" in config.json)";
constexpr const char* kBadDigest =
    "Ollama was not installed: the configured \"ollama_installer_sha256\" is not 64 hexadecimal "
    "digits";
constexpr const char* kNoHome = "Ollama was not installed: there is no home folder to install it into";
constexpr const char* kNoProcesses = "no processes facility";

void send(const EmitProgress& emit, const std::string& stage, const std::string& message,
          uint32_t percent) {
  if (emit) emit(progress_payload(stage, message, percent));
}

std::optional<path> home_folder(const platform::Platform& p) {
  if (!p.system) return std::nullopt;
  return p.system->profile_folder();
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A private folder (mode 0700) in the temporary folder, removed with its contents at scope exit.
class StagingFolder {
 public:
  static Result<StagingFolder> make(const path& parent) {
    Result<path> made = fs::make_private_temp_folder(parent, "orvela-ollama-");
    if (!made.ok()) return err(made.error());
    return StagingFolder(std::move(made.value()));
  }
  StagingFolder(StagingFolder&& o) noexcept : path_(std::exchange(o.path_, path())) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const path& get() const { return path_; }

 private:
  explicit StagingFolder(path p) : path_(std::move(p)) {}
  path path_;
};

path temp_folder(const ServerSettings& s) {
  if (!s.temp_folder.empty()) return s.temp_folder;
  return fs::system_temp_folder();
}

// Downloads the archive into `file` (created new, mode 0600) while its digest is taken; fails
// unless the answer is status 200 with the digest wanted.
Status download_checked(const ServerSettings& s, const path& file, const std::string& want) {
  fs::UniqueFd fd(fs::open_retry(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return err(fs::os_error_text(errno));
  Sha256 digest;
  int write_error = 0;
  http::Request request;
  request.method = "GET";
  request.url = s.ollama_download_host + s.ollama_download_path;
  request.timeout = s.download_timeout;
  request.connect_timeout = std::min<std::chrono::milliseconds>(request.connect_timeout, s.download_timeout);
  request.max_body_bytes = static_cast<size_t>(s.max_archive_bytes);
  request.on_body = [&](std::string_view piece) {
    digest.update(piece);
    write_error = fs::write_all(fd.get(), piece);
    return write_error == 0;
  };
  const Result<http::Response> r = http::send(request);
  if (write_error != 0) return err(fs::os_error_text(write_error));
  if (!r.ok()) return err(r.error());
  if (r->status != 200) {
    return err("Ollama was not installed: its download answered with HTTP status " +
               std::to_string(r->status));
  }
  if (const int e = fd.close(); e != 0) return err(fs::os_error_text(e));
  const std::string got = digest.hex_digest();
  if (got != lower_ascii(want)) {
    return err("Ollama was not installed: its download has the SHA-256 digest " + got +
               ", not the configured one");
  }
  return {};
}

// Waits for a child that the facility started to end, handing each new piece of its kept output
// to `on_output` as it comes. The state once it has ended, or the failure of asking for it.
Result<platform::ProcessState> wait_for_child(
    platform::Processes& procs, platform::ProcessId pid, std::chrono::milliseconds poll,
    const std::function<void(std::string_view)>& on_output) {
  size_t seen = 0;
  const std::shared_ptr<Clock> c = clock();
  for (;;) {
    Found<platform::ProcessState> st = procs.state(pid);
    if (st.failed()) return err(st.error());
    if (st.none()) return err("process " + std::to_string(pid) + " is not known");
    if (on_output && st->output.size() > seen) {
      on_output(std::string_view(st->output).substr(seen));
      seen = st->output.size();
    }
    if (!st->running) return std::move(st).value();
    c->sleep_for(poll);
  }
}

// The failure of a child that did not end with exit code 0; success otherwise.
Status ended_well(const std::string& what, const platform::ProcessState& st) {
  if (!st.exit_code) return err(what + " was ended by a signal");
  if (*st.exit_code != 0) return err(what + " ended with exit code " + std::to_string(*st.exit_code));
  return {};
}

Status unpack(const platform::Platform& p, const ServerSettings& s, const path& archive, const path& dest) {
  const std::shared_ptr<platform::Processes>& procs = p.processes;
  if (!procs) return err(kNoProcesses);
  platform::ProcessSpec spec;
  spec.program = s.unpack_program;
  spec.args = {"-x", "--file=" + archive.string(), "--directory=" + dest.string()};
  spec.output = platform::ProcessSpec::Output::null;
  Result<platform::ProcessId> pid = procs->start(spec);
  if (!pid.ok()) return err(pid.error());
  Result<platform::ProcessState> st = wait_for_child(*procs, *pid, s.process_poll, nullptr);
  if (!st.ok()) return err(st.error());
  return ended_well("Ollama's archive could not be unpacked: the unpacker", *st);
}

// Whether an HTTP answer (any status) comes from the URL within the probe time limit.
bool answers(const ServerSettings& s, const std::string& url) {
  http::Request request;
  request.url = url;
  request.timeout = s.probe_timeout;
  request.connect_timeout = s.probe_timeout;
  request.max_body_bytes = kMaxListingBytes;
  request.no_proxy = true;
  request.on_body = [](std::string_view) { return true; };
  return http::send(request).ok();
}

// Splits a child's output into lines as it comes ("\n" or "\r\n" ends one); what is left at the
// end counts as a last line.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view piece) {
    pending_.append(piece);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      emit(std::string_view(pending_).substr(start, nl - start));
    }
    pending_.erase(0, start);
  }
  void finish() {
    if (!pending_.empty()) emit(pending_);
    pending_.clear();
  }

 private:
  void emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line_(line);
  }
  std::function<void(std::string_view)> on_line_;
  std::string pending_;
};

}  // namespace

path ollama_exe_path(const platform::Platform& platform, const LocalServers& servers) {
  const ServerSettings& s = servers.settings;
  for (const path& p : s.ollama_system_programs) {
    if (path_exists(p)) return p;
  }
  if (std::optional<path> home = home_folder(platform); home && !home->empty()) {
    return *home / kUserInstallFolder / "bin" / kUserProgram;
  }
  return s.ollama_system_programs.empty() ? path() : s.ollama_system_programs.front();
}

bool valid_model_name(std::string_view model) {
  if (model.empty() || model.front() == '-') return false;
  return std::all_of(model.begin(), model.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '/' || c == '-';
  });
}

uint32_t PullProgress::line(std::string_view text) {
  if (text.find("pulling") != std::string_view::npos) p_ = std::min<uint32_t>(p_, 80) + 5;
  if (text.find("verifying") != std::string_view::npos) p_ = 90;
  if (text.find("success") != std::string_view::npos) p_ = 100;
  return std::min<uint32_t>(p_, 99);
}

Status install_ollama(const platform::Platform& p, const LocalServers& servers, const EmitProgress& emit) {
  const ServerSettings& s = servers.settings;
  if (path_exists(ollama_exe_path(p, servers))) {
    send(emit, "done", kAlreadyInstalled, 100);
    return {};
  }
  // Nothing is downloaded, let alone run, without a digest to check it against.
  const std::optional<store::Config> config = store::read_config();
  if (!config || !config->ollama_installer_sha256) return err(kNoDigest);
  const std::string want = *config->ollama_installer_sha256;
  if (!is_sha256_hex(want)) return err(kBadDigest);
  const std::optional<path> home = home_folder(p);
  if (!home || home->empty()) return err(kNoHome);

  send(emit, "downloading", kDownloading, 10);
  Result<StagingFolder> staging = StagingFolder::make(temp_folder(s));
  if (!staging.ok()) return err(staging.error());
  const path name = path(s.ollama_download_path).filename();
  const path archive = staging->get() / (name.empty() ? path("ollama-archive") : name);
  if (Status d = download_checked(s, archive, want); !d.ok()) return d;

  send(emit, "installing", kInstalling, 50);
  const path dest = *home / kUserInstallFolder;
  if (Status made = fs::create_dirs(dest); !made.ok()) return made;
  if (Status u = unpack(p, s, archive, dest); !u.ok()) return u;

  const std::shared_ptr<Clock> c = clock();
  path program = ollama_exe_path(p, servers);
  for (int check = 1; !path_exists(program); ++check) {
    if (check == kProgramChecks) return err("Ollama was not found at " + program.string() + " after installing");
    c->sleep_for(kProgramCheckPause);
    program = ollama_exe_path(p, servers);
  }
  send(emit, "done", kInstalled, 100);
  return {};
}

Status pull_ollama_model(const platform::Platform& p, const LocalServers& servers, const std::string& model,
                         const EmitProgress& emit) {
  if (!valid_model_name(model)) return err("Invalid model name: " + model);
  const ServerSettings& s = servers.settings;
  send(emit, "pulling_model",
       "Downloading " + model + " \u2014 this may take a few minutes\u2026", 10);
  const path program = ollama_exe_path(p, servers);
  const std::shared_ptr<platform::Processes> procs = p.processes;
  if (!procs) return err(std::string("Could not run ollama: ") + kNoProcesses);

  // The server is started also when one already answers (a second one just ends); it is not kept
  // and goes on running after the pull.
  platform::ProcessSpec serve;
  serve.program = program;
  serve.args = {"serve"};
  serve.output = platform::ProcessSpec::Output::null;
  const Result<platform::ProcessId> server = procs->start(serve);
  // A server of ours that could not be started, or that has ended already, will not come to
  // answer: then only a server that answers at once is waited for.
  auto server_may_come = [&] {
    if (!server.ok()) return false;
    const Found<platform::ProcessState> st = procs->state(*server);
    return st.found() && st->running;
  };

  const std::shared_ptr<Clock> c = clock();
  const std::string listing = servers.ollama_tags_url();
  for (int attempt = 0; attempt < kOllamaReadyTries; ++attempt) {
    if (answers(s, listing)) break;
    if (!server_may_come()) break;
    c->sleep_for(kOllamaReadyPause);
  }

  platform::ProcessSpec pull;
  pull.program = program;
  pull.args = {"pull", model};
  pull.output = platform::ProcessSpec::Output::piped;
  pull.max_output_bytes = kMaxPullOutput;
  Result<platform::ProcessId> pid = procs->start(pull);
  if (!pid.ok()) return err("Could not run ollama: " + pid.error());

  PullProgress progress;
  LineSplitter lines([&](std::string_view line) {
    if (!fs::is_utf8(line)) return;  // skipped: no event, the percentage unchanged
    const uint32_t percent = progress.line(line);
    send(emit, "pulling_model", std::string(line), percent);
  });
  Result<platform::ProcessState> st =
      wait_for_child(*procs, *pid, s.process_poll, [&](std::string_view piece) { lines.feed(piece); });
  if (!st.ok()) return err(st.error());
  lines.finish();
  if (Status ended = ended_well("ollama pull", *st); !ended.ok()) return ended;

  send(emit, "model_ready", model + " is ready!", 100);
  return {};
}

}  // namespace orvela::local_ai
