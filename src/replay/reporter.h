// The senders of the replay's analytics reports: each report is posted once on a detached thread
// of its own, and the reporter knows which of them still run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/rt.h"

namespace orvela::replay {

// The whole post, connection included, is given up after this long.
inline constexpr std::chrono::milliseconds kReplayReportTimeout{5000};

struct ReporterOptions {
  // The time-out of every post.
  std::chrono::milliseconds timeout = kReplayReportTimeout;
};

// Starts the senders of the reports and knows which of them still run.
class Reporter {
 public:
  explicit Reporter(ReporterOptions options = {})
      : options_(options), in_flight_(std::make_shared<rt::WorkGauge>()) {}

  // Posts `body` to `url` once on a detached thread of its own and returns at once; `done` gets
  // the post's outcome on that thread.
  void send(std::string url, std::string body, std::function<void(const Result<long>&)> done);

  // Waits in real time until every sender started so far has ended, at most `limit`; true when
  // they have.
  bool drain(std::chrono::milliseconds limit);
  // Waits until every sender started so far has ended (each one ends within the time-out).
  void wait_idle();

 private:
  ReporterOptions options_;
  // Shared with the senders, which may outlive the reporter.
  const std::shared_ptr<rt::WorkGauge> in_flight_;
};

}  // namespace orvela::replay
