#include "platform/sim/sim_system.h"

#include <cerrno>

#include "base/fs.h"

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_shell.h"

namespace orvela::platform::sim {

namespace {

// Whether a program lies directly in one of the system's program folders, the only folders an
// installed program is found in.
bool in_program_folder(const std::string& program) {
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  return folder == "/usr/local/bin" || folder == "/usr/bin" || folder == "/bin";
}

}  // namespace

SimSystem::SimSystem(std::optional<std::filesystem::path> profile) : profile_(std::move(profile)) {}

std::optional<std::filesystem::path> SimSystem::profile_folder() {
  std::lock_guard<std::mutex> lock(mu_);
  return profile_;
}

void SimSystem::set_profile_folder(std::optional<std::filesystem::path> profile) {
  std::lock_guard<std::mutex> lock(mu_);
  profile_ = std::move(profile);
}

std::optional<std::string> SimSystem::env(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

void SimSystem::set_env(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  env_[name] = value;
}

void SimSystem::unset_env(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  env_.erase(name);
}

Found<std::string> SimSystem::sound_device() {
  std::lock_guard<std::mutex> lock(mu_);
  return Found<std::string>::from(sound_device_);
}

void SimSystem::set_sound_device(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(mu_);
  sound_device_ = std::move(name);
}

std::optional<uint64_t> SimSystem::total_memory_bytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return total_memory_;
}

void SimSystem::set_total_memory_bytes(std::optional<uint64_t> bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  total_memory_ = bytes;
}

std::string SimSystem::os_text() {
  std::lock_guard<std::mutex> lock(mu_);
  return os_text_;
}

void SimSystem::set_os_text(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  os_text_ = std::move(text);
}

// ---- Processes ----------------------------------------------------------------------------------

Result<ProcessId> SimProcesses::start(const ProcessSpec& spec) {
  const std::string program = spec.program.string();
  ApplicationLookup applications;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (failure_) return err(*failure_);
    if (program.empty()) return err("no program to start");
    applications = applications_;
  }
  const bool application = applications && applications(program).has_value();
  StartListener listener;
  ProcessId pid = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const ProgramSpec* declared = nullptr;
    if (!application) {
      for (const ProgramSpec& p : programs_) {
        if (program_matches(p, program)) {
          declared = &p;
          break;
        }
      }
      if (!declared && !every_program_exists_) {
        return err("cannot start " + program + ": " + fs::os_error_text(ENOENT));
      }
    }
    pid = next_pid_++;
    Entry e;
    e.spec = spec;
    e.state.running = true;
    if (declared && !declared->runs) end_locked(e, declared->exit_code, declared->output);
    processes_[pid] = std::move(e);
    order_.push_back(pid);
    listener = listener_;
  }
  if (listener) listener(pid, spec);
  return pid;
}

Found<std::filesystem::path> SimProcesses::installed_program(const std::string& name) {
  ApplicationLookup applications;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (failure_) return err(*failure_);
    applications = applications_;
  }
  if (name.empty() || name.front() == '-' || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return kNone;
  }
  if (applications) {
    if (std::optional<std::string> exe = applications(name)) return std::filesystem::path(*exe);
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (const ProgramSpec& p : programs_) {
    if (p.installed && in_program_folder(p.program) && file_name_matches(p.program, name)) {
      return std::filesystem::path(p.program);
    }
  }
  return kNone;
}

void SimProcesses::set_start_listener(StartListener listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listener_ = std::move(listener);
}

void SimProcesses::set_application_lookup(ApplicationLookup lookup) {
  std::lock_guard<std::mutex> lock(mu_);
  applications_ = std::move(lookup);
}

void SimProcesses::set_programs(std::vector<ProgramSpec> programs) {
  std::lock_guard<std::mutex> lock(mu_);
  programs_ = std::move(programs);
}

std::vector<ProgramSpec> SimProcesses::programs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return programs_;
}

void SimProcesses::set_every_program_exists(bool exists) {
  std::lock_guard<std::mutex> lock(mu_);
  every_program_exists_ = exists;
}

Status SimProcesses::stop(ProcessId pid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return err("process " + std::to_string(pid) + " was not started here");
  stopped_.push_back(pid);
  it->second.state.running = false;  // ended by a signal when it still ran: no exit code
  return {};
}

Found<ProcessState> SimProcesses::state(ProcessId pid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return kNone;
  return it->second.state;
}

void SimProcesses::set_failure(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mu_);
  failure_ = std::move(error);
}

std::vector<std::pair<ProcessId, ProcessSpec>> SimProcesses::started() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<ProcessId, ProcessSpec>> out;
  for (const ProcessId pid : order_) out.emplace_back(pid, processes_.at(pid).spec);
  return out;
}

std::vector<ProcessId> SimProcesses::stopped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopped_;
}

void SimProcesses::end_locked(Entry& e, int exit_code, std::string_view output) {
  e.state.running = false;
  e.state.exit_code = exit_code;
  if (e.spec.output == ProcessSpec::Output::piped) {
    const size_t room = e.spec.max_output_bytes - std::min(e.spec.max_output_bytes, e.state.output.size());
    e.state.output.append(output.substr(0, room));
    e.state.output_truncated = e.state.output_truncated || output.size() > room;
  }
}

bool SimProcesses::finish(ProcessId pid, int exit_code, std::string_view output) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = processes_.find(pid);
  if (it == processes_.end() || !it->second.state.running) return false;
  end_locked(it->second, exit_code, output);
  return true;
}

// ---- The bundle ---------------------------------------------------------------------------------

Platform make_platform(std::optional<std::filesystem::path> profile, int64_t start_wall_ns) {
  Platform p;
  p.system = std::make_shared<SimSystem>(std::move(profile));
  p.clock = std::make_shared<VirtualClock>(start_wall_ns);
  auto desktop = std::make_shared<SimDesktop>();
  auto processes = std::make_shared<SimProcesses>();
  // Each holds the other weakly: the bundle owns both.
  processes->set_start_listener([weak = std::weak_ptr<SimDesktop>(desktop)](ProcessId pid, const ProcessSpec& spec) {
    if (auto d = weak.lock()) (void)d->process_started(pid, spec);
  });
  processes->set_application_lookup(
      [weak = std::weak_ptr<SimDesktop>(desktop)](std::string_view program) -> std::optional<std::string> {
        auto d = weak.lock();
        if (!d) return std::nullopt;
        return d->application_for(program);
      });
  desktop->set_launcher([weak = std::weak_ptr<SimProcesses>(processes)](const ProcessSpec& spec) -> Result<ProcessId> {
    auto p = weak.lock();
    if (!p) return err("no processes facility");
    return p->start(spec);
  });
  p.windows = desktop;
  p.input_hook = desktop;
  p.injector = desktop;
  p.capture = desktop;
  p.accessibility = desktop;
  p.ocr = desktop;
  p.clipboard = desktop;
  p.session = desktop;
  p.processes = processes;
  p.shell = std::make_shared<SimShell>();
  return p;
}

std::shared_ptr<SimDesktop> sim_desktop(const Platform& p) {
  return std::dynamic_pointer_cast<SimDesktop>(p.windows);
}

std::shared_ptr<SimProcesses> sim_processes(const Platform& p) {
  return std::dynamic_pointer_cast<SimProcesses>(p.processes);
}

std::shared_ptr<SimSystem> sim_system(const Platform& p) {
  return std::dynamic_pointer_cast<SimSystem>(p.system);
}

}  // namespace orvela::platform::sim
