// The machine's sound device as the sound server names its default output (PulseAudio's API,
// which PipeWire serves too), before the kernel's list of sound cards.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <cstring>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {
namespace {

// The longest device name taken from the server.
constexpr size_t kMaxNameBytes = 1024;

// One question to the server: its state, moved on by the main loop's callbacks (run with the
// loop's lock held, as the caller's reads are).
struct Query {
  pa_threaded_mainloop* loop = nullptr;
  bool timed_out = false;
  bool step_done = false;
  std::string default_sink;
  std::string description;
};

void on_state(pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<Query*>(data)->loop, 0); }

void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* q = static_cast<Query*>(data);
  q->timed_out = true;
  pa_threaded_mainloop_signal(q->loop, 0);
}

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* q = static_cast<Query*>(data);
  if (info && info->default_sink_name) q->default_sink.assign(info->default_sink_name, strnlen(info->default_sink_name, kMaxNameBytes));
  q->step_done = true;
  pa_threaded_mainloop_signal(q->loop, 0);
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (eol == 0 && info && info->description && q->description.empty()) {
    q->description.assign(info->description, strnlen(info->description, kMaxNameBytes));
  }
  if (eol != 0) {
    q->step_done = true;
    pa_threaded_mainloop_signal(q->loop, 0);
  }
}

// Waits (the loop's lock held) until the step is done or the time is up; false on time-out.
bool wait_step(Query& q) {
  while (!q.step_done && !q.timed_out) pa_threaded_mainloop_wait(q.loop);
  return q.step_done;
}

class SoundServerSystem final : public System {
 public:
  SoundServerSystem(std::shared_ptr<System> inner, const SoundOptions& options)
      : inner_(std::move(inner)), options_(options) {}

  std::optional<std::filesystem::path> profile_folder() override { return inner_->profile_folder(); }
  std::optional<std::string> env(const std::string& name) override { return inner_->env(name); }
  void set_env(const std::string& name, const std::string& value) override { inner_->set_env(name, value); }
  void unset_env(const std::string& name) override { inner_->unset_env(name); }
  std::optional<uint64_t> total_memory_bytes() override { return inner_->total_memory_bytes(); }
  std::string os_text() override { return inner_->os_text(); }

  Found<std::string> sound_device() override {
    Found<std::string> server = sound_server_output(options_);
    if (server.found()) return server;
    if (server.failed() && !logged_.exchange(true)) {
      log_line("Orvela: the sound server gives no default output (" + server.error() +
               "); the sound device is taken from the kernel's list of sound cards");
    }
    return inner_->sound_device();
  }

 private:
  const std::shared_ptr<System> inner_;
  const SoundOptions options_;
  std::atomic<bool> logged_{false};
};

}  // namespace

Found<std::string> sound_server_output(const SoundOptions& options) {
  Query q;
  q.loop = pa_threaded_mainloop_new();
  if (!q.loop) return err("the sound server's client cannot start");
  pa_context* ctx = pa_context_new(pa_threaded_mainloop_get_api(q.loop), "Orvela");
  if (!ctx) {
    pa_threaded_mainloop_free(q.loop);
    return err("the sound server's client cannot start");
  }
  pa_context_set_state_callback(ctx, &on_state, &q);
  const pa_usec_t timeout_us = static_cast<pa_usec_t>(options.timeout.count()) * 1000;
  pa_time_event* timer = pa_context_rttime_new(ctx, pa_rtclock_now() + timeout_us, &on_timeout, &q);

  Found<std::string> answer = kNone;
  pa_threaded_mainloop_lock(q.loop);
  if (pa_context_connect(ctx, options.server.empty() ? nullptr : options.server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    answer = err(std::string("cannot connect: ") + pa_strerror(pa_context_errno(ctx)));
  } else if (pa_threaded_mainloop_start(q.loop) < 0) {
    answer = err("the sound server's client cannot start");
  } else {
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(ctx);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        answer = err(std::string("cannot connect: ") + pa_strerror(pa_context_errno(ctx)));
        break;
      }
      if (q.timed_out) {
        answer = err("no answer in time");
        break;
      }
      pa_threaded_mainloop_wait(q.loop);
    }
    if (!answer.failed()) {
      pa_operation* op = pa_context_get_server_info(ctx, &on_server_info, &q);
      const bool answered = op && wait_step(q);
      if (op) pa_operation_unref(op);
      if (!answered) {
        answer = err("no answer in time");
      } else if (!q.default_sink.empty()) {
        q.step_done = false;
        op = pa_context_get_sink_info_by_name(ctx, q.default_sink.c_str(), &on_sink_info, &q);
        const bool sink_answered = op && wait_step(q);
        if (op) pa_operation_unref(op);
        if (!sink_answered) {
          answer = err("no answer in time");
        } else if (!q.description.empty()) {
          answer = q.description;
        }
      }
    }
  }
  if (timer) pa_threaded_mainloop_get_api(q.loop)->time_free(timer);
  pa_context_set_state_callback(ctx, nullptr, nullptr);
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_threaded_mainloop_unlock(q.loop);
  pa_threaded_mainloop_stop(q.loop);
  pa_threaded_mainloop_free(q.loop);
  return answer;
}

std::shared_ptr<System> with_sound_server(std::shared_ptr<System> inner, const SoundOptions& options) {
  return std::make_shared<SoundServerSystem>(std::move(inner), options);
}

}  // namespace orvela::platform::x11
