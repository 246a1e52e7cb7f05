#include "server.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/rt.h"

namespace orvela::test_host {

struct BridgeServer::Impl {
  std::string token;
  ServerLimits limits;
  httplib::Server server;
  rt::Thread listener;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool listener_done = false;
};

BridgeServer::BridgeServer(std::string token, ServerLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  impl_->limits = std::move(limits);
}

BridgeServer::~BridgeServer() {
  stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

httplib::Server& BridgeServer::routes() { return impl_->server; }

Result<uint16_t> BridgeServer::start(std::optional<uint16_t> port) {
  Impl& m = *impl_;
  const ServerLimits& l = m.limits;
  const size_t workers = l.call_workers + l.poll_workers + l.open_workers;
  m.server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  m.server.set_payload_max_length(l.max_body_bytes);
  m.server.set_read_timeout(l.header_deadline);
  m.server.set_write_timeout(l.transfer_deadline);
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(l.idle_timeout).count();
  m.server.set_keep_alive_timeout(idle > 0 ? idle : 1);
  m.server.set_tcp_nodelay(true);
  m.server.set_keep_alive_max_count(l.keep_alive_requests);
  uint16_t bound_port = 0;
  if (port) {
    if (!m.server.bind_to_port("127.0.0.1", *port)) {
      return err("cannot listen on 127.0.0.1:" + std::to_string(*port));
    }
    bound_port = *port;
  } else {
    const int bound = m.server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return err("cannot listen on 127.0.0.1");
    bound_port = static_cast<uint16_t>(bound);
  }
  m.started = true;
  m.listener = rt::Thread("bridge-listen", [&m] {
    (void)m.server.listen_after_bind();
    {
      std::lock_guard<std::mutex> lock(m.mu);
      m.listener_done = true;
    }
    m.cv.notify_all();
  });
  return bound_port;
}

void BridgeServer::stop() { impl_->server.stop(); }

bool BridgeServer::wait_stopped(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, wait, [&] { return !impl_->started || impl_->listener_done; });
}

}  // namespace orvela::test_host
