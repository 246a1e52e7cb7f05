// GDBus pieces that the session's facilities share: GLib references held for a scope, calls given
// up at a deadline or when their owner ends, and a connection to a bus opened within a time-out.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/linux/gerror.h"

namespace orvela::platform::x11 {

// A GObject reference held for a scope.
template <class T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* o) : p(o) {}
  GRef(const GRef& o) : p(o.p) { if (p) g_object_ref(p); }
  GRef& operator=(GRef o) { std::swap(p, o.p); return *this; }
  ~GRef() { if (p) g_object_unref(p); }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// A GVariant reference held for a scope.
struct VariantPtr {
  GVariant* v = nullptr;
  VariantPtr() = default;
  explicit VariantPtr(GVariant* x) : v(x) {}
  VariantPtr(VariantPtr&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  VariantPtr& operator=(VariantPtr&& o) noexcept { std::swap(v, o.v); return *this; }
  ~VariantPtr() { if (v) g_variant_unref(v); }
  GVariant* get() const { return v; }
  explicit operator bool() const { return v != nullptr; }
};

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

// Opens a connection to the bus at the address within the time-out: a bus that takes the
// connection and then says nothing does not hold the caller. `stop` (when given) gives up at once.
// The connection does not end the process when the bus goes away.
Result<GDBusConnection*> connect_bounded(const std::string& address, std::chrono::milliseconds timeout,
                                         GCancellable* stop = nullptr);

}  // namespace orvela::platform::x11
