#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/rt.h"

// How the server holds its connections. One thread (the dispatcher) owns every connection that
// waits for a request: it reads the header block of the next request as it arrives, with one
// deadline for the whole block, and closes connections that stay silent too long. Only a
// connection whose header block is complete goes to a worker, which answers that one request
// through cpp-httplib and gives the connection back. A slow client therefore holds no worker at
// all, whatever it trickles. The workers come in three pools by what the header block shows:
// requests with the right token, long polls with the right token, and requests without it, so
// that neither many long polls nor many requests from strangers keep the calls waiting. The body
// of a request and its answer each have one deadline too.

namespace orvela::test_host {
namespace {

using Clock = std::chrono::steady_clock;

// The most a request's body that no one reads may have for the connection to carry on.
constexpr size_t kDroppedBodyBytes = 64 * 1024;

enum class Kind { kCall, kPoll, kOpen };

// What the server reads from a request's header block.
struct Head {
  size_t header_bytes = 0;  // the block up to and with its empty line
  size_t body_bytes = 0;    // as its Content-Length says
  bool body_known = true;   // false with a Transfer-Encoding or an unclear length
  Kind kind = Kind::kOpen;
};

struct Connection {
  int fd = -1;
  std::string address;
  int remote_port = 0;
  int local_port = 0;
  std::string buffer;  // bytes read that belong to no answered request yet
  Clock::time_point waiting_since;
  Clock::time_point deadline;
  bool request_started = false;  // the first bytes of the next request are in `buffer`
  bool closing = false;          // answered for the last time; what the client still sends is dropped
  size_t requests = 0;           // requests answered on it
  Head head;
};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Head read_head(std::string_view block, std::string_view token, std::string_view poll_path) {
  Head head;
  head.header_bytes = block.size();
  const size_t line_end = block.find("\r\n");
  const std::string_view line = block.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const std::string_view method = line.substr(0, sp1);
  std::string_view target;
  if (sp1 != std::string_view::npos) {
    target = line.substr(sp1 + 1);
    target = target.substr(0, target.find(' '));
  }
  const std::string_view path = target.substr(0, target.find('?'));
  size_t tokens = 0;
  bool token_right = false;
  size_t lengths = 0;
  for (size_t at = line_end + 2; at < block.size();) {
    const size_t end = block.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view header = block.substr(at, end - at);
    at = end + 2;
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = header.substr(0, colon);
    const std::string_view value = trimmed(header.substr(colon + 1));
    if (same_name(name, kTokenHeader)) {
      ++tokens;
      token_right = token_matches(value, token);
    } else if (same_name(name, "Content-Length")) {
      ++lengths;
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), head.body_bytes);
      if (ec != std::errc() || p != value.data() + value.size()) head.body_known = false;
    } else if (same_name(name, "Transfer-Encoding")) {
      head.body_known = false;
    }
  }
  if (lengths > 1) head.body_known = false;
  if (tokens == 1 && token_right) {
    head.kind = method == "POST" && path == poll_path ? Kind::kPoll : Kind::kCall;
  }
  return head;
}

int millis_until(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until the socket is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millis_until(deadline));
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || Clock::now() >= deadline) return false;
  }
}

// One request of a connection as cpp-httplib reads and answers it: first the bytes the dispatcher
// read, then the socket, never past the request's end; reading the body and writing the answer
// each end at their deadline.
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(Connection& c, std::chrono::milliseconds transfer)
      : c_(c),
        transfer_(transfer),
        limit_(c.head.header_bytes + (c.head.body_known ? c.head.body_bytes : 0)),
        read_deadline_(Clock::now() + transfer) {}

  bool is_readable() const override {
    return from_buffer_ < c_.buffer.size() || wait_ready(c_.fd, POLLIN, read_deadline_);
  }
  bool is_writable() const override { return !failed_; }

  ssize_t read(char* ptr, size_t size) override {
    const size_t left = limit_ - consumed_;
    if (left == 0 || size == 0) return 0;
    size = std::min(size, left);
    if (from_buffer_ < c_.buffer.size()) {
      const size_t n = std::min(size, c_.buffer.size() - from_buffer_);
      std::memcpy(ptr, c_.buffer.data() + from_buffer_, n);
      from_buffer_ += n;
      consumed_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      const ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (n > 0) {
        consumed_ += static_cast<size_t>(n);
        return n;
      }
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_ready(c_.fd, POLLIN, read_deadline_)) {
        failed_ = true;
        return -1;
      }
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    if (!write_deadline_) write_deadline_ = Clock::now() + transfer_;
    const std::string_view text(ptr, size);
    // (An interim answer, "100 Continue", comes before the body is read.)
    if (!answer_begun_ && text.rfind("HTTP/1.1 1", 0) != 0) {
      answer_begun_ = true;
      // An answer given without the request's body (a refusal) is given after the body, when the
      // body is small: the connection then stays usable for the client's next request, which the
      // client may already be sending on it.
      if (c_.head.body_known && limit_ - consumed_ <= kDroppedBodyBytes) {
        char sink[4096];
        while (consumed_ < limit_ && read(sink, sizeof sink) > 0) {
        }
      }
      // Otherwise the connection ends after the answer, and the answer's head says so, lest the
      // client send its next request on it.
      const size_t end = text.find("\r\n\r\n");
      if (!clean() && text.rfind("HTTP/", 0) == 0 && end != std::string_view::npos &&
          text.substr(0, end).find("\r\nConnection: close") == std::string_view::npos) {
        std::string head(text.substr(0, end + 2));
        head += "Connection: close\r\n";
        if (!send_all(head.data(), head.size())) return -1;
        return send_all(ptr + end + 2, size - end - 2) ? static_cast<ssize_t>(size) : -1;
      }
    }
    return send_all(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }

  bool send_all(const char* ptr, size_t size) {
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(c_.fd, ptr + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
          !wait_ready(c_.fd, POLLOUT, *write_deadline_)) {
        failed_ = true;
        return false;
      }
    }
    return true;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.address;
    port = c_.remote_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = c_.local_port;
  }
  socket_t socket() const override { return c_.fd; }

  // Whether the whole request was read and nothing failed: the connection can carry the next one.
  bool clean() const { return !failed_ && c_.head.body_known && consumed_ == limit_; }
  // Drops what this request took from the dispatcher's bytes.
  void drop_read_bytes() { c_.buffer.erase(0, from_buffer_); }

 private:
  Connection& c_;
  const std::chrono::milliseconds transfer_;
  const size_t limit_;
  const Clock::time_point read_deadline_;
  std::optional<Clock::time_point> write_deadline_;
  size_t consumed_ = 0;
  size_t from_buffer_ = 0;
  bool answer_begun_ = false;
  bool failed_ = false;
};

// The request parser and router: cpp-httplib's, fed one request at a time.
class Router final : public httplib::Server {
 public:
  using httplib::Server::process_request;
};

constexpr std::string_view kTimeoutAnswer =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

}  // namespace

struct BridgeServer::Impl {
  struct Pool {
    std::deque<std::unique_ptr<Connection>> queue;
    std::condition_variable cv;
    std::vector<rt::Thread> threads;
  };

  std::string token;
  ServerLimits limits;
  Router router;
  int listen_fd = -1;
  int wake_fd = -1;
  uint16_t port = 0;
  rt::Thread dispatcher;
  Pool calls, polls, open;

  // Owned by the dispatcher thread: the connections waiting for a request, by socket.
  std::map<int, std::unique_ptr<Connection>> waiting;
  Clock::time_point accept_paused_until;

  std::mutex mu;
  std::condition_variable stopped_cv;
  bool started = false;
  bool stopping = false;
  bool dispatcher_done = false;
  size_t workers_running = 0;
  size_t connections = 0;
  std::map<std::string, size_t> per_address;
  std::vector<std::unique_ptr<Connection>> returned;  // given back by workers

  Pool& pool_for(Kind kind) {
    return kind == Kind::kCall ? calls : kind == Kind::kPoll ? polls : open;
  }

  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void close_connection(std::unique_ptr<Connection> c) {
    ::close(c->fd);
    std::lock_guard<std::mutex> lock(mu);
    --connections;
    if (auto it = per_address.find(c->address); it != per_address.end() && --it->second == 0) {
      per_address.erase(it);
    }
  }

  // Closes the connection that has waited longest for a request (from `address` if given).
  bool evict_one(const std::string* address) {
    auto oldest = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (address && it->second->address != *address) continue;
      if (oldest == waiting.end() || it->second->waiting_since < oldest->second->waiting_since) {
        oldest = it;
      }
    }
    if (oldest == waiting.end()) return false;
    std::unique_ptr<Connection> c = std::move(oldest->second);
    waiting.erase(oldest);
    close_connection(std::move(c));
    return true;
  }

  bool room_for(const std::string& address) {
    std::lock_guard<std::mutex> lock(mu);
    if (connections >= limits.max_connections) return false;
    auto it = per_address.find(address);
    return it == per_address.end() || it->second < limits.max_connections_per_address;
  }

  void accept_all() {
    for (;;) {
      sockaddr_in addr{};
      socklen_t len = sizeof addr;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: the waiting connections are left to free some before the next try.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          accept_paused_until = Clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      char ip[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
      c->address = ip;
      c->remote_port = ntohs(addr.sin_port);
      c->local_port = port;
      // Room is made by closing connections that wait for a request, the longest waiting first;
      // connections with a request in progress are never cut for a newcomer.
      while (!room_for(c->address)) {
        bool address_full;
        {
          std::lock_guard<std::mutex> lock(mu);
          address_full = connections < limits.max_connections;
        }
        if (!evict_one(address_full ? &c->address : nullptr)) break;
      }
      if (!room_for(c->address)) {
        ::close(fd);
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        ++connections;
        ++per_address[c->address];
      }
      const int on = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      begin_waiting(std::move(c));
    }
  }

  // Sends the connection's last answer and ends its sending side. The connection is closed once
  // the client closes its side, or after a while: closed at once, a connection that still has
  // bytes from the client would be reset, and the client could lose the answer.
  void start_closing(std::unique_ptr<Connection> c, std::string_view answer) {
    if (!answer.empty()) {
      (void)::send(c->fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ::shutdown(c->fd, SHUT_WR);
    c->closing = true;
    begin_waiting(std::move(c));
  }

  // A connection starts waiting for its next request (or goes to a worker when the bytes read
  // already hold the request's header block).
  void begin_waiting(std::unique_ptr<Connection> c) {
    const auto now = Clock::now();
    c->waiting_since = now;
    if (c->closing) {
      c->buffer.clear();
      c->deadline = now + limits.linger;
      waiting.emplace(c->fd, std::move(c));
      return;
    }
    c->request_started = !c->buffer.empty();
    c->deadline = now + (c->request_started ? limits.header_deadline : limits.idle_timeout);
    if (c->request_started && dispatch_if_complete(c)) return;
    if (c) waiting.emplace(c->fd, std::move(c));
  }

  // Hands the connection to a worker when its header block is complete. Answers whether the
  // connection left the dispatcher (to a worker, or closed).
  bool dispatch_if_complete(std::unique_ptr<Connection>& c) {
    const size_t end = c->buffer.find("\r\n\r\n");
    const bool complete = end != std::string::npos && end + 4 <= limits.max_header_bytes;
    if (!complete) {
      if (end == std::string::npos && c->buffer.size() < limits.max_header_bytes) return false;
      start_closing(std::move(c), kTooLargeAnswer);
      return true;
    }
    c->head = read_head(std::string_view(c->buffer).substr(0, end + 4), token, limits.poll_path);
    Pool& pool = pool_for(c->head.kind);
    {
      std::lock_guard<std::mutex> lock(mu);
      // Once the server stops, the workers take no new requests.
      if (!stopping) pool.queue.push_back(std::move(c));
    }
    if (c) {
      close_connection(std::move(c));
      return true;
    }
    pool.cv.notify_one();
    return true;
  }

  // Reads what arrived on a waiting connection.
  void on_readable(int fd) {
    auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    Connection& c = *it->second;
    char buf[16 * 1024];
    while (c.closing) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      std::unique_ptr<Connection> gone = std::move(it->second);
      waiting.erase(it);
      close_connection(std::move(gone));
      return;
    }
    for (;;) {
      const size_t room = limits.max_header_bytes + 1 > c.buffer.size()
                              ? std::min(sizeof buf, limits.max_header_bytes + 1 - c.buffer.size())
                              : 0;
      if (room == 0) break;
      const ssize_t n = ::recv(fd, buf, room, MSG_DONTWAIT);
      if (n > 0) {
        if (!c.request_started) {
          c.request_started = true;
          c.deadline = Clock::now() + limits.header_deadline;
        }
        c.buffer.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The client closed its side or the connection failed: nothing more comes.
      std::unique_ptr<Connection> gone = std::move(it->second);
      waiting.erase(it);
      close_connection(std::move(gone));
      return;
    }
    std::unique_ptr<Connection> owned = std::move(it->second);
    waiting.erase(it);
    if (!dispatch_if_complete(owned)) waiting.emplace(fd, std::move(owned));
  }

  void close_expired() {
    const auto now = Clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->second->deadline > now) {
        ++it;
        continue;
      }
      std::unique_ptr<Connection> c = std::move(it->second);
      it = waiting.erase(it);
      if (c->closing || !c->request_started) {
        close_connection(std::move(c));
      } else {
        start_closing(std::move(c), kTimeoutAnswer);
      }
    }
  }

  void run_dispatcher() {
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopping) break;
      }
      fds.clear();
      fds.push_back({wake_fd, POLLIN, 0});
      const bool accepting = Clock::now() >= accept_paused_until;
      fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
      Clock::time_point next = accepting ? Clock::now() + std::chrono::seconds(60) : accept_paused_until;
      for (const auto& [fd, c] : waiting) {
        fds.push_back({fd, POLLIN, 0});
        next = std::min(next, c->deadline);
      }
      const int n = ::poll(fds.data(), fds.size(), millis_until(next));
      if (n < 0 && errno != EINTR) break;
      if (n > 0 && fds[0].revents) {
        uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof count);
      }
      std::vector<std::unique_ptr<Connection>> back;
      {
        std::lock_guard<std::mutex> lock(mu);
        back.swap(returned);
      }
      for (auto& c : back) begin_waiting(std::move(c));
      for (size_t i = 2; n > 0 && i < fds.size(); ++i) {
        if (fds[i].revents) on_readable(fds[i].fd);
      }
      close_expired();
      if (n > 0 && fds[1].revents) accept_all();
    }
    // The end: no more connections; the ones waiting for a request are closed.
    ::close(listen_fd);
    for (auto& [fd, c] : waiting) close_connection(std::move(c));
    waiting.clear();
    std::vector<std::unique_ptr<Connection>> back;
    {
      std::lock_guard<std::mutex> lock(mu);
      dispatcher_done = true;
      back.swap(returned);
    }
    for (auto& c : back) close_connection(std::move(c));
    stopped_cv.notify_all();
  }

  void serve(std::unique_ptr<Connection> c) {
    bool last;
    {
      std::lock_guard<std::mutex> lock(mu);
      last = stopping;
    }
    last = last || !c->head.body_known || c->requests + 1 >= limits.keep_alive_requests;
    bool keep = false;
    {
      RequestStream stream(*c, limits.transfer_deadline);
      bool closed_by_client = false;
      const bool written = router.process_request(stream, last, closed_by_client, nullptr);
      ++c->requests;
      keep = written && !last && !closed_by_client && stream.clean();
      stream.drop_read_bytes();
    }
    // The connection goes back to the dispatcher: to wait for its next request, or to be closed
    // once the client has taken the answer.
    if (!keep) {
      ::shutdown(c->fd, SHUT_WR);
      c->closing = true;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!dispatcher_done) returned.push_back(std::move(c));
    }
    if (c) return close_connection(std::move(c));
    wake();
  }

  void run_worker(Pool& pool) {
    for (;;) {
      std::unique_ptr<Connection> c;
      {
        std::unique_lock<std::mutex> lock(mu);
        pool.cv.wait(lock, [&] { return stopping || !pool.queue.empty(); });
        if (pool.queue.empty()) break;  // stopping, and every request taken is answered
        c = std::move(pool.queue.front());
        pool.queue.pop_front();
      }
      serve(std::move(c));
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      --workers_running;
    }
    stopped_cv.notify_all();
  }
};

BridgeServer::BridgeServer(std::string token, ServerLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  impl_->limits = std::move(limits);
}

BridgeServer::~BridgeServer() {
  stop();
  Impl& m = *impl_;
  if (m.dispatcher.joinable()) m.dispatcher.join();
  for (Impl::Pool* pool : {&m.calls, &m.polls, &m.open}) {
    for (rt::Thread& t : pool->threads) {
      if (t.joinable()) t.join();
    }
  }
  if (m.wake_fd >= 0) ::close(m.wake_fd);
}

httplib::Server& BridgeServer::routes() { return impl_->router; }

Result<uint16_t> BridgeServer::start(std::optional<uint16_t> port) {
  Impl& m = *impl_;
  const ServerLimits& l = m.limits;
  m.router.set_payload_max_length(l.max_body_bytes);
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(l.idle_timeout).count();
  m.router.set_keep_alive_timeout(idle > 0 ? idle : 1);
  m.router.set_keep_alive_max_count(l.keep_alive_requests);

  const std::string where = "127.0.0.1" + (port ? ":" + std::to_string(*port) : std::string());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return err("cannot listen on " + where + ": " + std::strerror(errno));
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port.value_or(0));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return err("cannot listen on " + where + ": " + why);
  }
  m.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m.wake_fd < 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return err("cannot listen on " + where + ": " + why);
  }
  m.listen_fd = fd;
  m.port = ntohs(addr.sin_port);
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.started = true;
    m.workers_running = l.call_workers + l.poll_workers + l.open_workers;
  }
  const std::pair<Impl::Pool*, std::pair<size_t, const char*>> pools[] = {
      {&m.calls, {l.call_workers, "bridge-call"}},
      {&m.polls, {l.poll_workers, "bridge-poll"}},
      {&m.open, {l.open_workers, "bridge-open"}},
  };
  for (const auto& [pool, what] : pools) {
    for (size_t i = 0; i < what.first; ++i) {
      pool->threads.emplace_back(what.second, [&m, pool = pool] { m.run_worker(*pool); });
    }
  }
  m.dispatcher = rt::Thread("bridge-accept", [&m] { m.run_dispatcher(); });
  return m.port;
}

void BridgeServer::stop() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (!m.started || m.stopping) return;
    m.stopping = true;
  }
  m.calls.cv.notify_all();
  m.polls.cv.notify_all();
  m.open.cv.notify_all();
  m.wake();
}

bool BridgeServer::wait_stopped(std::chrono::milliseconds wait) {
  Impl& m = *impl_;
  std::unique_lock<std::mutex> lock(m.mu);
  return m.stopped_cv.wait_for(lock, wait, [&] {
    return !m.started || (m.stopping && m.dispatcher_done && m.workers_running == 0);
  });
}

}  // namespace orvela::test_host
