// Simulated log-on start and console events: registrations are recorded, console events are
// raised by a test.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace orvela::platform::sim {

class SimAutostart final : public Autostart {
 public:
  explicit SimAutostart(std::optional<std::filesystem::path> exe = std::filesystem::path(
                            "/opt/orvela/bin/orvela"));

  std::optional<std::filesystem::path> current_exe() override;
  Status register_logon_start(const std::string& name, const std::filesystem::path& exe) override;

  // Makes later registrations fail with the text (none: succeed).
  void set_failure(std::optional<std::string> text);
  void set_exe(std::optional<std::filesystem::path> exe);
  // The registrations made so far, oldest first (failed ones included).
  std::vector<std::pair<std::string, std::filesystem::path>> registrations() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::filesystem::path> exe_;
  std::optional<std::string> failure_;
  std::vector<std::pair<std::string, std::filesystem::path>> registrations_;
};

class SimConsoleEvents final : public ConsoleEvents {
 public:
  Status install(std::function<void()> handler) override;

  bool installed() const;
  int install_calls() const;
  // A console control event arrives: runs the handler on the calling thread. Answers false when
  // no handler is installed.
  bool raise();

 private:
  mutable std::mutex mu_;
  std::function<void()> handler_;
  int install_calls_ = 0;
};

}  // namespace orvela::platform::sim
