// The loopback HTTP server of the test host's bridge. cpp-httplib parses the requests and runs the
// routes; the server bounds what a client may hold: how long it takes to send a request's header
// block, how long a connection stays open between requests, how many connections there are, and
// which workers a request may take.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "bridge.h"

namespace orvela::test_host {

struct ServerLimits {
  // From the first byte of a request to the end of its header block, however the bytes trickle in.
  std::chrono::milliseconds header_deadline{5000};
  // How long a connection may stay open without a request in progress: a new one before its first
  // byte, a kept-alive one between its requests.
  std::chrono::milliseconds idle_timeout{2000};
  // How long reading a request's body may take in all, and writing its answer.
  std::chrono::milliseconds transfer_deadline{10000};
  // How long a connection is kept after its last answer, for the client to take the answer and
  // close its side.
  std::chrono::milliseconds linger{1000};
  // The longest header block (request line and headers).
  size_t max_header_bytes = 32 * 1024;
  size_t max_body_bytes = kMaxBodyBytes;
  // Open connections in all, and from one client address.
  size_t max_connections = 256;
  size_t max_connections_per_address = 128;
  // Requests one connection carries before the server closes it.
  size_t keep_alive_requests = 10000;
  // Workers for the requests with the right token, other than the long polls.
  size_t call_workers = 32;
  // Workers for the long polls with the right token (POST to `poll_path`), which wait by design.
  size_t poll_workers = 48;
  // Workers for the requests without the right token (the pages' files, and refusals).
  size_t open_workers = 16;
  std::string poll_path = "/events";
};

class BridgeServer {
 public:
  // `token` is what the header X-Orvela-Token of a trusted request holds.
  explicit BridgeServer(std::string token, ServerLimits limits = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Where the routes and the pre-routing check are set, before start().
  httplib::Server& routes();

  // Listens on 127.0.0.1 (the given port, or a free one) and serves on threads of its own. Answers
  // the port.
  Result<uint16_t> start(std::optional<uint16_t> port);

  // Stops taking connections and closes the ones without a request in progress; the requests in
  // progress are still answered.
  void stop();
  // Waits up to `wait` for the requests in progress to be answered after stop(). Answers whether
  // they all were.
  bool wait_stopped(std::chrono::milliseconds wait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvela::test_host
