// The analytics endpoint's stand-in: records each POST (path, content type, body) and answers with
// a fixed status; can hold its answers back until released.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace orvela::testing {

class PostEndpoint {
 public:
  explicit PostEndpoint(int status = 200, bool hold = false) : hold_(hold) {
    server_.server().Post(".*", [this, status](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mu_);
      posts_.push_back({req.path, req.get_header_value("Content-Type"), req.body});
      cv_.wait(lock, [this] { return !hold_; });
      res.status = status;
      res.set_content("{}", "application/json");
    });
    server_.start();
  }
  ~PostEndpoint() { release(); }

  struct Post {
    std::string path, content_type, body;
  };

  std::string url() const { return server_.url(); }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  std::vector<Post> posts() {
    std::lock_guard<std::mutex> lock(mu_);
    return posts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_;
  std::vector<Post> posts_;
  HttpServer server_;  // stopped first: its handlers use the members above
};

}  // namespace orvela::testing
