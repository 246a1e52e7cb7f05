// A Unix socket that takes connections and never says a word: a server (a bus, a sound server)
// that hangs. The connections it took stay open until it ends.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orvela::desktop_test {

class SilentSocket {
 public:
  SilentSocket() {
    path_ = (dir_.path() / "silent").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (listener_ < 0 || path_.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0) {
      return;
    }
    listening_ = true;
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        accepted_.push_back(c);
      }
    });
  }

  ~SilentSocket() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) ::close(listener_);
    for (int c : accepted_) ::close(c);
  }

  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  // Whether it listens (the test cannot go on otherwise).
  bool listening() const { return listening_; }
  const std::string& path() const { return path_; }

 private:
  testing::TempDir dir_;
  std::string path_;
  int listener_ = -1;
  bool listening_ = false;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> accepted_;
};

}  // namespace orvela::desktop_test
