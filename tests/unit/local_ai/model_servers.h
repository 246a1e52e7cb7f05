// Stand-ins for the local model servers: an HTTP server on a free port of 127.0.0.1 whose answers
// per path a test scripts, which records every request; a listener that accepts connections and
// never answers; and a port on which nothing listens.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvela::testing {

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", "..."}
  bool hold = false;  // keep the client waiting until the server is released or destroyed
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
};

class FakeModelServer {
 public:
  FakeModelServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no free port on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a loop that runs already: wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FakeModelServer() {
    release();
    server_.stop();
    thread_.join();
  }

  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // The answers for a path, given in turn; the last one stays for every later request. A path
  // without answers gets 404 with an empty body.
  void answer(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = std::deque<Answer>(answers.begin(), answers.end());
  }
  void answer(const std::string& path, Answer one) { answer(path, std::vector<Answer>{std::move(one)}); }
  void answer_json(const std::string& path, std::string body, int status = 200) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    answer(path, std::move(a));
  }

  // Lets every held request go on (answered with a 503).
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  std::vector<SeenRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  size_t count(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const SeenRequest& r : seen_) n += r.path == path ? 1 : 0;
    return n;
  }
  // Waits up to `within` until `n` requests for the path have come in (a request is counted once
  // the server has read it, which can be after the client gave up on it); false if they did not.
  bool wait_for_count(const std::string& path, size_t n, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mu_);
    return seen_cv_.wait_for(lock, within, [&] {
      size_t k = 0;
      for (const SeenRequest& r : seen_) k += r.path == path ? 1 : 0;
      return k >= n;
    });
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu_);
    seen_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
    seen_cv_.notify_all();
    auto it = answers_.find(req.path);
    if (it == answers_.end() || it->second.empty()) {
      res.status = 404;
      return;
    }
    Answer a = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    if (a.hold) {
      cv_.wait(lock, [this] { return released_; });
      res.status = 503;
      return;
    }
    res.status = a.status;
    for (const auto& [name, value] : a.headers) res.set_header(name, value);
    res.set_content(a.body, a.content_type);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable seen_cv_;
  bool released_ = false;
  std::map<std::string, std::deque<Answer>> answers_;
  std::vector<SeenRequest> seen_;
};

// A socket on a free port of 127.0.0.1. Listening, it takes connections into its backlog and never
// reads or answers them; not listening, it holds the port so that nothing else listens there and
// every connection is refused.
class RawPort {
 public:
  explicit RawPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
    if (listening && ::listen(fd_, 64) != 0) throw std::runtime_error("listen failed");
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("getsockname failed");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~RawPort() { ::close(fd_); }
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listener that never answers, and a port where nothing listens.
struct SilentListener : RawPort {
  SilentListener() : RawPort(true) {}
};
struct ClosedPort : RawPort {
  ClosedPort() : RawPort(false) {}
};

}  // namespace orvela::testing
