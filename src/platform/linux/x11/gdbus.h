// GDBus pieces that the session's facilities share: calls given up at a deadline or when their
// owner ends, and a connection to a bus opened within a time-out.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"

namespace orvela::platform::x11 {

// A GSource callback that cancels the GCancellable it was given (a deadline).
gboolean cancel_at_deadline(gpointer data);

// Cancels `target` while it is alive whenever `stop` is (the facility ending). A null `stop`
// links nothing.
class StopLink {
 public:
  StopLink(GCancellable* stop, GCancellable* target);
  ~StopLink();
  StopLink(const StopLink&) = delete;
  StopLink& operator=(const StopLink&) = delete;

 private:
  GCancellable* stop_;
  gulong id_ = 0;
};

// Runs the context (the calling thread's thread-default one) until `done` is true, cancelling
// `cancel` once the time-out has passed (at least 1 ms), so that the calls made with it end.
void iterate_until(GMainContext* ctx, GCancellable* cancel, std::chrono::milliseconds timeout,
                   const std::function<bool()>& done);

// A GError's message, bounded in length ("unknown error" for none).
std::string gerror_message(const GError* e);

// Opens a connection to the bus at the address within the time-out: a bus that takes the
// connection and then says nothing does not hold the caller. `stop` (when given) gives up at once.
// The connection does not end the process when the bus goes away.
Result<GDBusConnection*> connect_bounded(const std::string& address, std::chrono::milliseconds timeout,
                                         GCancellable* stop = nullptr);

}  // namespace orvela::platform::x11
