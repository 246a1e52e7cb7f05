#include "platform/sim/sim_host.h"

namespace orvela::platform::sim {

SimAutostart::SimAutostart(std::optional<std::filesystem::path> exe) : exe_(std::move(exe)) {}

std::optional<std::filesystem::path> SimAutostart::current_exe() {
  std::lock_guard<std::mutex> lock(mu_);
  return exe_;
}

Status SimAutostart::register_logon_start(const std::string& name,
                                          const std::filesystem::path& exe) {
  std::lock_guard<std::mutex> lock(mu_);
  registrations_.emplace_back(name, exe);
  if (failure_) return err(*failure_);
  return {};
}

void SimAutostart::set_failure(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mu_);
  failure_ = std::move(text);
}

void SimAutostart::set_exe(std::optional<std::filesystem::path> exe) {
  std::lock_guard<std::mutex> lock(mu_);
  exe_ = std::move(exe);
}

std::vector<std::pair<std::string, std::filesystem::path>> SimAutostart::registrations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return registrations_;
}

Status SimConsoleEvents::install(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  ++install_calls_;
  if (handler_) return err("a console control handler is already installed");
  handler_ = std::move(handler);
  return {};
}

bool SimConsoleEvents::installed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<bool>(handler_);
}

int SimConsoleEvents::install_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return install_calls_;
}

bool SimConsoleEvents::raise() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler = handler_;
  }
  if (!handler) return false;
  handler();
  return true;
}

}  // namespace orvela::platform::sim
