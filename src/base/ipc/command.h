// The command table of the page-to-native IPC: names, how each command runs, argument taking with
// the rejection texts, and the reply helpers shared by every command body.
//
// Each subsystem registers its commands in one place (a register_commands function of its own)
// with the services it needs captured in the handlers; the dispatcher of the application shell
// looks names up here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipc/rejections.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/result.h"

namespace orvela::ipc {

// One call as a page makes it.
struct Call {
  std::string cmd;
  json::Value args = json::Object{};  // normally a JSON object keyed by camelCase argument names
  bool bytes_payload = false;         // the call carried raw bytes instead of a JSON object
  std::string page = "main";          // label of the calling window
};

// The single answer to a call: a reply (compact JSON text) or a rejection (the error text).
struct Reply {
  bool ok = true;
  std::string body;
  // Run by the dispatcher on the UI thread right after the responder got this reply: the part of
  // a command that must follow its reply (quit_app ends the event loop, which drops the replies
  // still queued). Responders never see it.
  std::function<void()> after_reply;

  static Reply json_text(std::string text) { return Reply{true, std::move(text), {}}; }
  static Reply reject(std::string text) { return Reply{false, std::move(text), {}}; }
};

// Sends the reply for a call; called exactly once per handled call.
using Responder = std::function<void(Reply)>;

// Reply helpers. A record is written with its fields in declaration order; a json::Value object
// (built on the fly) with its keys sorted.
Reply reply_null();
Reply reply_value(const json::Value& v);
template <class T>
Reply reply_record(const T& record) {
  return Reply::json_text(json::to_compact(record));
}
// A value or an error text.
Reply respond_value_result(const Result<json::Value>& r);
// A list of values as one array, or an error text.
Reply respond_list_result(const Result<std::vector<json::Value>>& r);
// None as null, a value as its compact text.
Reply reply_optional_json(const std::optional<json::Value>& v);
// No result: null, or the error text.
Reply reply_status(const Status& s);

// The reply to a poll of shared state, kept with the generation of the state it was made from
// (Guarded::generation): a poll that finds the state unchanged answers with the kept text and
// builds nothing. A rejection is never kept.
class PollReply {
 public:
  // build() makes the reply; it runs only when there is no kept reply of this generation.
  template <class Build>
  Reply get(uint64_t generation, Build&& build) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!kept_ || generation != generation_) {
      Reply r = build();
      ++builds_;
      if (!r.ok) {
        kept_ = false;
        return r;
      }
      body_ = std::move(r.body);
      generation_ = generation;
      kept_ = true;
    }
    return Reply::json_text(body_);
  }
  // The kept reply when it is of this generation, without waiting for a build under way; nothing
  // otherwise.
  std::optional<Reply> kept(uint64_t generation) const {
    std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
    if (!lock.owns_lock() || !kept_ || generation != generation_) return std::nullopt;
    return Reply::json_text(body_);
  }
  // How many replies were built.
  uint64_t builds() const {
    std::lock_guard<std::mutex> lock(mu_);
    return builds_;
  }

 private:
  mutable std::mutex mu_;
  bool kept_ = false;
  uint64_t generation_ = 0;
  uint64_t builds_ = 0;
  std::string body_;
};

// Takes the arguments of one call in order. The first failure is kept and later takes do
// nothing; error() is then the rejection text (invalid_args_text, base/ipc/rejections.h) whose
// reason is missing_key_text, bytes_payload_text or the JSON reader's description of a mismatch.
class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  // A required argument: missing (or, for a non-optional type, null) rejects the call.
  template <class T>
  Args& take(std::string_view key, T& out) {
    take_impl(key, [&](const json::Value& v) { return assign(json::from_value<T>(v), out); },
              /*optional=*/json::is_optional_v<T>);
    return *this;
  }

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }
  Reply rejection() const { return Reply::reject(*error_); }

 private:
  template <class T>
  static std::optional<std::string> assign(Result<T> r, T& out) {
    if (!r.ok()) return r.error();
    out = std::move(r.value());
    return std::nullopt;
  }
  void take_impl(std::string_view key,
                 const std::function<std::optional<std::string>(const json::Value&)>& convert,
                 bool optional);

  const Call& call_;
  std::optional<std::string> error_;
};

// How a command runs, and so the lane the dispatcher gives it (app/dispatcher.h):
// - Sync: on the command lane, one after the other in call order;
// - Status: a quick read of in-memory state that the pages poll (and quit_app), on the status
//   lane, one after the other in call order, never behind a long command;
// - Async: on the async runtime.
enum class Run { Sync, Status, Async };

// A command body: takes its arguments from the call and gives the reply.
using Handler = std::function<Reply(const Call& call)>;

// A quick answer made on the calling thread without waiting (a poll of unchanged state); nothing
// when it cannot be made at once, and the call then runs its handler as usual.
using AtOnce = std::function<std::optional<Reply>(const Call& call)>;

struct Command {
  Run run = Run::Sync;
  Handler handler;
  AtOnce at_once;  // none: every call runs the handler
};

class CommandTable {
 public:
  // Registers a command; a name registered twice is a broken invariant.
  void add(std::string name, Run run, Handler handler, AtOnce at_once = {});
  const Command* find(std::string_view name) const;  // exact, byte-for-byte match
  std::vector<std::string> names() const;
  size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace orvela::ipc
