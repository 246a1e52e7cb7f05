// Single instance on Linux, over a per-user local socket.
//
// The running instance listens on a socket in the abstract namespace whose name carries the user
// id and a digest of a key (the program's data folder), so it disappears with the process and no
// stale file is ever left behind. A later start finds the name taken, connects, checks that the
// listening peer runs as the same user, sends its arguments and working folder as one JSON line
// {"args":[...],"cwd":"..."} and waits for the answer "ok" (at most the hand-over time-out). The
// running instance accepts only peers of its own user id, reads one line of at most 64 KiB and
// calls the hand-over callback on its listener thread "single-instance".
//
// When the name is held by a process of another user, or no instance answers, the start runs on as
// the instance without receiving hand-overs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/fd.h"
#include "platform/shell.h"

namespace orvela::platform::linux_backend {

class SocketInstanceLock final : public InstanceLock {
 public:
  explicit SocketInstanceLock(std::string key,
                              std::chrono::milliseconds handover_timeout = std::chrono::seconds(2));
  ~SocketInstanceLock() override;
  SocketInstanceLock(const SocketInstanceLock&) = delete;
  SocketInstanceLock& operator=(const SocketInstanceLock&) = delete;

  Result<bool> acquire(const std::vector<std::string>& args, const std::string& cwd,
                       SecondInstanceHandler on_second) override;

  // The socket's name in the abstract namespace (without the leading zero byte).
  const std::string& socket_name() const { return name_; }
  // Whether this lock listens for hand-overs.
  bool listening() const { return listen_fd_.valid(); }

 private:
  struct Listener;

  std::string name_;
  std::chrono::milliseconds timeout_;
  fs::UniqueFd listen_fd_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace orvela::platform::linux_backend
