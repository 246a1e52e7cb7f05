#include "platform/linux/single_instance.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/fd.h"
#include "base/fs.h"
#include "base/json/value.h"
#include "base/rt.h"

namespace orvela::platform::linux_backend {

namespace {

constexpr size_t kMaxMessage = 64 * 1024;
constexpr int kConnectAttempts = 50;
constexpr auto kRetryPause = std::chrono::milliseconds(10);

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

struct Address {
  sockaddr_un addr{};
  socklen_t len = 0;
};

Address address_of(const std::string& name) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading zero byte, then the name (not zero-terminated).
  const size_t n = std::min(name.size(), sizeof(a.addr.sun_path) - 1);
  std::memcpy(a.addr.sun_path + 1, name.data(), n);
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to a line feed (not kept), the end of the stream, or the limit.
std::optional<std::string> read_line(int fd, size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (const size_t nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      return out;
    }
    if (out.size() > limit) return std::nullopt;
  }
}

std::string handover_message(const std::vector<std::string>& args, const std::string& cwd) {
  json::Array list;
  for (const std::string& a : args) list.emplace_back(a);
  json::Object o;
  o.emplace("args", json::Value(std::move(list)));
  o.emplace("cwd", json::Value(cwd));
  return json::to_compact(json::Value(std::move(o))) + "\n";
}

}  // namespace

struct SocketInstanceLock::Listener {
  int fd = -1;
  std::chrono::milliseconds timeout{};
  SecondInstanceHandler on_second;
  rt::Thread thread;

  void serve() {
    for (;;) {
      const fs::UniqueFd conn(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listening socket was shut down
      }
      if (same_user(conn.get())) {
        set_timeouts(conn.get(), timeout);
        if (std::optional<std::string> line = read_line(conn.get(), kMaxMessage)) {
          handle(*line);
          (void)fs::send_all(conn.get(), "ok\n");
        }
      }
    }
  }

  void handle(const std::string& line) {
    Result<json::Value> msg = json::parse(line);
    if (!msg.ok() || !msg->is_object()) return;
    std::vector<std::string> args;
    if (const json::Value* a = msg->find("args"); a && a->is_array()) {
      for (const json::Value& v : a->as_array()) {
        if (v.is_string()) args.push_back(v.as_string());
      }
    }
    std::string cwd;
    if (const json::Value* c = msg->find("cwd"); c && c->is_string()) cwd = c->as_string();
    if (on_second) on_second(args, cwd);
  }
};

SocketInstanceLock::SocketInstanceLock(std::string key, std::chrono::milliseconds handover_timeout)
    : timeout_(handover_timeout) {
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(fnv1a(key)));
  name_ = "orvela-instance/" + std::to_string(::getuid()) + "/" + digest;
}

SocketInstanceLock::~SocketInstanceLock() {
  if (listener_) {
    ::shutdown(listen_fd_.get(), SHUT_RDWR);
    if (listener_->thread.joinable()) listener_->thread.join();
  }
}

Result<bool> SocketInstanceLock::acquire(const std::vector<std::string>& args,
                                         const std::string& cwd,
                                         SecondInstanceHandler on_second) {
  const Address addr = address_of(name_);
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    fs::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return err(fs::os_error_text(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr.addr), addr.len) == 0) {
      if (::listen(fd.get(), 8) != 0) return err(fs::os_error_text(errno));
      listener_ = std::make_shared<Listener>();
      listener_->fd = fd.get();
      listener_->timeout = timeout_;
      listener_->on_second = std::move(on_second);
      listen_fd_ = std::move(fd);
      Listener* l = listener_.get();
      listener_->thread = rt::Thread("single-instance", [l] { l->serve(); });
      return true;
    }
    const int bind_error = errno;
    fd.reset();
    if (bind_error != EADDRINUSE) return err(fs::os_error_text(bind_error));

    // Another process holds the name: hand this start over to it.
    const fs::UniqueFd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!conn) return err(fs::os_error_text(errno));
    if (::connect(conn.get(), reinterpret_cast<const sockaddr*>(&addr.addr), addr.len) != 0) {
      std::this_thread::sleep_for(kRetryPause);  // between its bind and listen, or just ended
      continue;
    }
    if (!same_user(conn.get())) {
      return true;  // a process of another user holds the name: run without hand-overs
    }
    set_timeouts(conn.get(), timeout_);
    if (fs::send_all(conn.get(), handover_message(args, cwd)) != 0) {
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    read_line(conn.get(), 16);  // the answer, or the time-out
    return false;
  }
  return true;  // no instance answered: run without hand-overs
}

}  // namespace orvela::platform::linux_backend
