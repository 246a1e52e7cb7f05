// Fixture of the local model server tests: a fresh data folder on the simulated platform, the
// servers and their settings pointed at folders of the test and at loopback ports where nothing
// listens, short time limits, the progress events collected, and a Shimmy server of the test's own
// whose readiness waits end before the next test.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/json/value.h"
#include "local_ai/servers.h"
#include "local_ai/shimmy.h"
#include "platform/sim/sim_shell.h"
#include "platform/sim/sim_system.h"
#include "support/closed_port.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

namespace orvela::testing {

// A loopback listener that accepts no connection and so never answers: a request connects (the
// system queues it) and then waits for a reply that never comes.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// One progress event as sent: {message, percent, stage}.
struct Progress {
  std::string stage;
  std::string message;
  int64_t percent = -1;
  bool operator==(const Progress&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << "{" << p.stage << ", " << p.message << ", " << p.percent << "}";
}

class ServersTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    (void)data();  // the data folder is found now, under the test's home folder
    local_ai::ServerSettings& s = servers_.settings;
    s.ollama_system_programs = {dir_ / "usr-local-bin" / "ollama", dir_ / "usr-bin" / "ollama"};
    s.shimmy_folder = dir_ / "app";
    s.temp_folder = dir_ / "tmp";
    s.ollama_download_host = "http://127.0.0.1:" + std::to_string(closed_port());
    // Long enough for a fake server to answer on a slow (sanitized, loaded) build.
    s.probe_timeout = std::chrono::milliseconds(2000);
    s.download_timeout = std::chrono::milliseconds(2000);
    s.process_poll = std::chrono::milliseconds(1);
    servers_.shimmy_base_url = "http://127.0.0.1:" + std::to_string(closed_port());
    servers_.ollama_base_url = "http://127.0.0.1:" + std::to_string(closed_port());
    std::filesystem::create_directories(dir_ / "app");
    std::filesystem::create_directories(dir_ / "tmp");
    // The programs the tests start exist unless a test says otherwise; they run until the test
    // finishes them.
    processes()->set_every_program_exists(true);
  }

  void TearDown() override {
    EXPECT_TRUE(shimmy_->wait_readiness_checks(std::chrono::seconds(30)));
    DataFolderTest::TearDown();
  }

  // Changes some settings.
  template <class F>
  void settings(F change) {
    change(servers_.settings);
  }

  // Changes the servers' addresses.
  template <class F>
  void servers(F change) {
    change(servers_);
  }

  std::shared_ptr<platform::sim::SimProcesses> processes() {
    return platform::sim::sim_processes(platform_);
  }
  std::shared_ptr<platform::sim::SimShell> shell() {
    return std::static_pointer_cast<platform::sim::SimShell>(platform_.shell);
  }

  // An emitter that keeps what it is sent.
  local_ai::EmitProgress collector() {
    return [this](const json::Value& payload) {
      std::lock_guard<std::mutex> lock(events_mu_);
      payloads_.push_back(json::to_compact(payload));
      const json::Object& o = payload.as_object();
      events_.push_back({o.at("stage").as_string(), o.at("message").as_string(),
                         o.at("percent").as_i64()});
    };
  }
  std::vector<Progress> events() {
    std::lock_guard<std::mutex> lock(events_mu_);
    return events_;
  }
  std::vector<std::string> payloads() {
    std::lock_guard<std::mutex> lock(events_mu_);
    return payloads_;
  }

  // Creates a file (and its folders).
  static void touch(const std::filesystem::path& p, const std::string& text = "") {
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(fs::write_file_atomic(p, text).ok());
  }

  TempDir dir_;
  local_ai::LocalServers servers_;
  std::shared_ptr<local_ai::ShimmyServer> shimmy_ = std::make_shared<local_ai::ShimmyServer>();

 private:
  std::mutex events_mu_;
  std::vector<Progress> events_;
  std::vector<std::string> payloads_;
};

}  // namespace orvela::testing
