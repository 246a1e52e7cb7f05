// The simulated desktop: the session facility (the input desktop, keep-awake requests).
#include "platform/sim/sim_desktop.h"

#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

// ---- Session ------------------------------------------------------------------------------------

Found<std::string> SimDesktop::input_desktop_name() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("input_desktop_name");
  ORVELA_SIM_FAIL(session);
  if (!input_desktop_ || input_desktop_->empty()) return kNone;
  return *input_desktop_;
}

bool SimDesktop::secure_desktop_up() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("secure_desktop_up");
  // A failing session facility stands for an input desktop that cannot be opened: secure.
  if (failure_locked(Facility::session)) return true;
  if (!input_desktop_ || input_desktop_->empty()) return false;
  std::string lower = *input_desktop_;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "winlogon";
}

// A held request: counted while it lives, withdrawn when its last holder drops it.
struct SimDesktop::AwakeRequest final : Session::KeepAwakeRequest {
  explicit AwakeRequest(std::weak_ptr<AwakeCount> count) : count_(std::move(count)) {}
  ~AwakeRequest() override {
    if (std::shared_ptr<AwakeCount> c = count_.lock()) c->held.fetch_sub(1);
  }
  std::weak_ptr<AwakeCount> count_;
};

Result<std::shared_ptr<Session::KeepAwakeRequest>> SimDesktop::keep_awake() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("keep_awake");
  ORVELA_SIM_FAIL(session);
  awake_->held.fetch_add(1);
  return std::shared_ptr<Session::KeepAwakeRequest>(std::make_shared<AwakeRequest>(awake_));
}

void SimDesktop::set_input_desktop_name(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(mu_);
  input_desktop_ = std::move(name);
}

size_t SimDesktop::keep_awake_requests() const { return awake_->held.load(); }

}  // namespace orvela::platform::sim
