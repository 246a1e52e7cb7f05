// A stand-in for the analytics endpoint: an HTTP server on 127.0.0.1 (a free port) that records
// the requests it receives. It can hold its answers back until released, to test time-outs.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvela::testing {

struct Received {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
};

class AnalyticsServer {
 public:
  explicit AnalyticsServer(bool hold_answers = false) : hold_(hold_answers) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        received_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
        cv_.notify_all();
        cv_.wait(lock, [this] { return !hold_; });
      }
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a loop that is already running: wait for it, so that a server destroyed
    // right after it was made does not leave its loop listening forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~AnalyticsServer() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }

  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_;
  std::vector<Received> received_;
};

}  // namespace orvela::testing
