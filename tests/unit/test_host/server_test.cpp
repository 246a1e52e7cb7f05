// The bridge's server under clients that hold connections: slow header blocks, silent and idle
// connections, many long polls, and the connections kept alive between requests.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge.h"

namespace orvela::test_host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0123456789abcdef";

// A client socket; closed when it goes.
class Socket {
 public:
  explicit Socket(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send(std::string_view bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sent (and was not yet answered by a read) once it has closed the
  // connection; nullopt when the connection is still open after `wait`.
  std::optional<std::string> read_to_end(std::chrono::milliseconds wait) {
    if (!receive([] (const std::string&) { return false; }, wait)) return std::nullopt;
    return std::exchange(got_, {});
  }
  // Reads until `text` has arrived, the connection closes, or `wait` passes; answers what arrived.
  std::string read_until(std::string_view text, std::chrono::milliseconds wait) {
    (void)receive([&](const std::string& got) { return got.find(text) != std::string::npos; }, wait);
    return std::exchange(got_, {});
  }

 private:
  // Receives until `enough` says so or the connection closes (true), or `wait` passes (false).
  template <class Enough>
  bool receive(Enough enough, std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    while (!enough(got_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      got_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  int fd_ = -1;
  std::string got_;  // received and not yet handed to the test
};

std::string request(const std::string& method, const std::string& path, uint16_t port,
                    const char* token, const std::string& body = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(port) + "\r\n";
  if (token) text += std::string("X-Orvela-Token: ") + token + "\r\n";
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

size_t count(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Clients that each trickle a header block that never ends, one byte per `interval`, without a
// token, opening a new connection whenever the server drops theirs. Nothing they do blocks: a
// client whose connection is not yet accepted waits for its next turn. They connect a few per turn,
// as clients arriving over time do.
class Tricklers {
 public:
  Tricklers(uint16_t port, size_t clients, std::chrono::milliseconds interval)
      : thread_([this, port, clients, interval] { run(port, clients, interval); }) {}
  ~Tricklers() {
    stop_ = true;
    thread_.join();
  }
  // Waits until every client has sent a few bytes on its connection.
  void wait_started() {
    while (!started_) std::this_thread::sleep_for(5ms);
  }

 private:
  static int connect_to(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void run(uint16_t port, size_t clients, std::chrono::milliseconds interval) {
    const std::string text = "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nX-Padding: " + std::string(1 << 20, 'a');
    struct Client {
      int fd = -1;
      size_t sent = 0;
    };
    std::vector<Client> all(clients);
    while (!stop_) {
      size_t fewest = SIZE_MAX;
      size_t connects = 0;
      for (Client& c : all) {
        if (c.fd < 0 && connects < 4) {
          ++connects;
          c.fd = connect_to(port);
          c.sent = 0;
        }
        if (c.fd >= 0) {
          const ssize_t n = ::send(c.fd, &text[c.sent], 1, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n == 1) {
            ++c.sent;
          } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) {
            ::close(c.fd);
            c.fd = -1;
          }
        }
        fewest = std::min(fewest, c.fd < 0 ? 0 : c.sent);
      }
      if (fewest >= 3) started_ = true;
      std::this_thread::sleep_for(interval);
    }
    for (Client& c : all) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::thread thread_;
};

class BridgeServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    server_ = std::make_unique<BridgeServer>(kToken, limits);
    httplib::Server& routes = server_->routes();
    routes.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      if (req.path != "/index.html" && !token_matches(req.get_header_value(kTokenHeader), kToken)) {
        res.status = 401;
        res.set_content(kBadTokenText, "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    routes.Post("/ipc", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("{\"ok\":" + (req.body.empty() ? std::string("null") : req.body) + "}",
                      "application/json");
    });
    routes.Post("/events", [this](const httplib::Request&, httplib::Response& res) {
      ++polls_taken_;
      res.set_content(std::to_string(events_.wait("main", 0, 60s).seq), "text/plain");
    });
    routes.Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("page", "text/html");
    });
    Result<uint16_t> port = server_->start(std::nullopt);
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
  }

  void TearDown() override {
    events_.close();
    if (server_) {
      server_->stop();
      EXPECT_TRUE(server_->wait_stopped(10s));
    }
    server_.reset();
  }

  // A call with the token on a fresh connection: whether it was answered within `wait`.
  ::testing::AssertionResult call_answered(std::chrono::milliseconds wait) {
    Socket s(port_);
    if (!s.ok()) return ::testing::AssertionFailure() << "cannot connect";
    const auto begin = Clock::now();
    if (!s.send(request("POST", "/ipc", port_, kToken, "7"))) {
      return ::testing::AssertionFailure() << "cannot send";
    }
    const std::string got = s.read_until("{\"ok\":7}", wait);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    if (got.find("{\"ok\":7}") == std::string::npos) {
      return ::testing::AssertionFailure() << "no answer within " << wait.count() << " ms: " << got;
    }
    return ::testing::AssertionSuccess() << "answered in " << took.count() << " ms";
  }

  EventQueues events_{{"main"}};
  std::unique_ptr<BridgeServer> server_;
  uint16_t port_ = 0;
  std::atomic<int> polls_taken_{0};
};

TEST_F(BridgeServerTest, ClientsTricklingHeadersWithoutTheTokenDoNotHoldUpCalls) {
  ServerLimits limits;
  limits.header_deadline = 1000ms;
  start(limits);
  const size_t workers = limits.call_workers + limits.poll_workers + limits.open_workers;
  Tricklers tricklers(port_, workers + 16, 20ms);
  tricklers.wait_started();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(call_answered(3000ms));
}

TEST_F(BridgeServerTest, LongPollsDoNotHoldUpCalls) {
  ServerLimits limits;
  limits.call_workers = 2;
  limits.poll_workers = 2;
  limits.open_workers = 1;
  start(limits);
  std::vector<std::unique_ptr<Socket>> polls;
  for (int i = 0; i < 8; ++i) {
    polls.push_back(std::make_unique<Socket>(port_));
    ASSERT_TRUE(polls.back()->send(request("POST", "/events", port_, kToken, "{}")));
  }
  EXPECT_TRUE(call_answered(3000ms));
  // The long polls are answered in their turn.
  events_.push("main", "e");
  for (auto& p : polls) EXPECT_NE(p->read_until("\r\n\r\n1", 10s).find("\r\n\r\n1"), std::string::npos);
}

TEST_F(BridgeServerTest, ManySilentConnectionsDoNotKeepCallsOut) {
  struct Case {
    size_t in_all;
    size_t per_address;
  };
  // Every client of these tests comes from 127.0.0.1: each bound is the one reached first once.
  for (const Case c : {Case{16, 16}, Case{64, 8}}) {
    SCOPED_TRACE(std::to_string(c.in_all) + " in all, " + std::to_string(c.per_address) +
                 " per address");
    ServerLimits limits;
    limits.max_connections = c.in_all;
    limits.max_connections_per_address = c.per_address;
    limits.idle_timeout = 30s;
    limits.call_workers = 2;
    limits.poll_workers = 2;
    limits.open_workers = 1;
    start(limits);
    std::vector<std::unique_ptr<Socket>> silent;
    for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<Socket>(port_));
    EXPECT_TRUE(call_answered(3000ms));
    // The connections that waited longest made room for the newer ones.
    EXPECT_TRUE(silent.front()->read_to_end(3000ms).has_value());
    server_->stop();
    EXPECT_TRUE(server_->wait_stopped(10s));
    server_.reset();
  }
}

struct HeldConnectionCase {
  const char* name;
  bool request_first;  // a whole request is sent and answered before the connection idles
  bool trickle;        // then the bytes of a header block come one by one, without end
  std::chrono::milliseconds closed_after;
};

TEST_F(BridgeServerTest, HeldConnectionsAreClosedAfterTheirTime) {
  ServerLimits limits;
  limits.idle_timeout = 300ms;
  limits.header_deadline = 700ms;
  start(limits);
  const HeldConnectionCase cases[] = {
      {"silent from the start", false, false, limits.idle_timeout},
      {"idle after an answer", true, false, limits.idle_timeout},
      {"trickling its header block", false, true, limits.header_deadline},
      {"trickling after an answer", true, true, limits.header_deadline},
  };
  for (const HeldConnectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Socket s(port_);
    ASSERT_TRUE(s.ok());
    if (c.request_first) {
      ASSERT_TRUE(s.send(request("GET", "/index.html", port_, nullptr)));
      ASSERT_NE(s.read_until("page", 5s).find("page"), std::string::npos);
    }
    const auto begin = Clock::now();
    std::optional<std::string> end;
    if (c.trickle) {
      const std::string text = "GET /index.html HTTP/1.1\r\nX-Padding: " + std::string(200, 'a');
      for (size_t i = 0; i < text.size() && !end; ++i) {
        if (!s.send(text.substr(i, 1))) break;
        end = s.read_to_end(25ms);
      }
    }
    if (!end) end = s.read_to_end(5s);
    const auto took = Clock::now() - begin;
    ASSERT_TRUE(end.has_value()) << "still open";
    EXPECT_GE(took, c.closed_after - 150ms);
    EXPECT_LT(took, c.closed_after + 2500ms);
    if (c.trickle) {
      EXPECT_NE(end->find("408"), std::string::npos) << *end;
    }
  }
}

TEST_F(BridgeServerTest, KeptAliveConnectionsCarryRequestsInTurn) {
  start({});
  Socket s(port_);
  // Two requests in one write, then a third one later on the same connection.
  ASSERT_TRUE(s.send(request("POST", "/ipc", port_, kToken, "1") +
                     request("GET", "/index.html", port_, nullptr)));
  std::string got = s.read_until("page", 5s);
  EXPECT_NE(got.find("{\"ok\":1}"), std::string::npos) << got;
  EXPECT_NE(got.find("page"), std::string::npos) << got;
  ASSERT_TRUE(s.send(request("POST", "/ipc", port_, kToken, "[2]")));
  got = s.read_until("{\"ok\":[2]}", 5s);
  EXPECT_NE(got.find("{\"ok\":[2]}"), std::string::npos) << got;
}

TEST_F(BridgeServerTest, ARefusedRequestsBodyIsNeverTakenForARequest) {
  start({});
  // The body of a refused request is dropped: the connection carries the next request when the
  // body is small (whether it comes with the header block or after the answer), and ends after
  // the answer when the body would be long.
  const std::string hidden = request("GET", "/index.html", port_, nullptr);
  const std::string refused = request("POST", "/ipc", port_, nullptr, hidden);
  const size_t head = refused.size() - hidden.size();
  const std::string next = request("POST", "/ipc", port_, kToken, "5");
  {
    SCOPED_TRACE("a small body with the header block");
    Socket s(port_);
    ASSERT_TRUE(s.send(refused + next));
    const std::string got = s.read_until("{\"ok\":5}", 5s);
    EXPECT_NE(got.find("401"), std::string::npos) << got;
    EXPECT_NE(got.find("{\"ok\":5}"), std::string::npos) << got;
    EXPECT_EQ(got.find("page"), std::string::npos) << got;
  }
  {
    SCOPED_TRACE("a small body after the answer has begun");
    Socket s(port_);
    ASSERT_TRUE(s.send(refused.substr(0, head)));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(s.send(hidden + next));
    const std::string got = s.read_until("{\"ok\":5}", 5s);
    EXPECT_NE(got.find("401"), std::string::npos) << got;
    EXPECT_NE(got.find("{\"ok\":5}"), std::string::npos) << got;
    EXPECT_EQ(got.find("page"), std::string::npos) << got;
  }
  {
    SCOPED_TRACE("a long body");
    Socket s(port_);
    const std::string big_head =
        "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10000000\r\n\r\n";
    ASSERT_TRUE(s.send(big_head + hidden));
    std::optional<std::string> got = s.read_to_end(5s);
    ASSERT_TRUE(got.has_value()) << "still open";
    EXPECT_EQ(count(*got, "HTTP/1.1 "), 1u) << *got;
    EXPECT_NE(got->find("401"), std::string::npos) << *got;
    EXPECT_NE(got->find("\r\nConnection: close\r\n"), std::string::npos) << *got;
  }
}

TEST_F(BridgeServerTest, AnOverlongHeaderBlockIsRefused) {
  ServerLimits limits;
  limits.max_header_bytes = 4096;
  start(limits);
  Socket s(port_);
  ASSERT_TRUE(s.send("GET /index.html HTTP/1.1\r\nX-Padding: " + std::string(8192, 'a') +
                     "\r\n\r\n"));
  std::optional<std::string> got = s.read_to_end(5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find("431"), std::string::npos) << *got;
  EXPECT_TRUE(call_answered(3000ms));
}

TEST_F(BridgeServerTest, StopAnswersTheRequestsInProgressAndClosesIdleConnections) {
  ServerLimits limits;
  limits.idle_timeout = 30s;
  start(limits);
  Socket idle(port_);
  Socket poll(port_);
  ASSERT_TRUE(poll.send(request("POST", "/events", port_, kToken, "{}")));
  while (polls_taken_ == 0) std::this_thread::sleep_for(5ms);
  server_->stop();
  EXPECT_TRUE(idle.read_to_end(5s).has_value());
  events_.close();
  EXPECT_TRUE(server_->wait_stopped(5s));
  std::optional<std::string> answer = poll.read_to_end(5s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("200 OK"), std::string::npos) << *answer;
  Socket late(port_);
  EXPECT_FALSE(late.ok() && late.send(request("GET", "/index.html", port_, nullptr)) &&
               late.read_until("page", 1s).find("page") != std::string::npos);
}

}  // namespace
}  // namespace orvela::test_host
