#include "base/ipc/command.h"

#include "base/rt.h"

namespace orvela::ipc {

Reply reply_null() { return Reply::json_text("null"); }

Reply reply_value(const json::Value& v) { return Reply::json_text(json::to_compact(v)); }

Reply respond_value_result(const Result<json::Value>& r) {
  if (!r.ok()) return Reply::reject(r.error());
  return reply_value(r.value());
}

Reply respond_list_result(const Result<std::vector<json::Value>>& r) {
  if (!r.ok()) return Reply::reject(r.error());
  json::Writer w(false);
  w.begin_array();
  for (const json::Value& v : r.value()) json::write_value(w, v);
  w.end_array();
  return Reply::json_text(w.take());
}

Reply reply_optional_json(const std::optional<json::Value>& v) {
  return v ? reply_value(*v) : reply_null();
}

Reply reply_status(const Status& s) { return s.ok() ? reply_null() : Reply::reject(s.error()); }

void Args::take_impl(std::string_view key,
                     const std::function<std::optional<std::string>(const json::Value&)>& convert,
                     bool optional) {
  if (error_) return;
  const auto reject = [&](const std::string& reason) {
    error_ = invalid_args_text(key, call_.cmd, reason);
  };
  if (call_.bytes_payload) {
    reject(bytes_payload_text(call_.cmd, key));
    return;
  }
  const json::Value* v = call_.args.find(key);
  if (!v) {
    if (optional) {
      static const json::Value kNull;
      if (auto e = convert(kNull)) reject(*e);
      return;
    }
    reject(missing_key_text(call_.cmd, key));
    return;
  }
  if (auto e = convert(*v)) reject(*e);
}

void CommandTable::add(std::string name, Run run, Handler handler, AtOnce at_once) {
  rt::check(!commands_.contains(name), "command registered twice");
  commands_.emplace(std::move(name), Command{run, std::move(handler), std::move(at_once)});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, cmd] : commands_) out.push_back(name);
  return out;
}

}  // namespace orvela::ipc
