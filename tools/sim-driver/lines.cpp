#include "lines.h"

#include <utility>

#include "base/json/writer.h"

namespace orvela::ipc_driver {

Result<Line> parse_line(const std::string& line) {
  Result<json::Value> v = json::parse(line);
  if (!v.ok()) return err("invalid request: " + v.error());
  if (!v->is_object()) return err("invalid request: expected a JSON object");
  const json::Value* sim = v->find("sim");
  if (sim && v->find("cmd")) return err("invalid request: a line has `cmd` or `sim`, not both");
  if (sim) {
    if (!sim->is_string()) return err("invalid request: `sim` must be a string");
    SimLine s{sim->as_string(), json::Value(json::Object())};
    if (const json::Value* args = v->find("args"); args && !args->is_null()) {
      if (!args->is_object()) return err("invalid request: `args` must be an object");
      s.args = *args;
    }
    return Line(std::move(s));
  }
  ipc::Call call;
  const json::Value* cmd = v->find("cmd");
  if (!cmd || !cmd->is_string()) return err("invalid request: `cmd` must be a string");
  call.cmd = cmd->as_string();
  if (const json::Value* args = v->find("args"); args && !args->is_null()) call.args = *args;
  if (const json::Value* page = v->find("page"); page && !page->is_null()) {
    if (!page->is_string()) return err("invalid request: `page` must be a string");
    call.page = page->as_string();
  }
  return Line(std::move(call));
}

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string reply_line(const ipc::Reply& reply) {
  if (reply.ok) {
    // One block for the line and the line feed the output adds: a reply may be large.
    std::string s;
    s.reserve(reply.body.size() + 8);
    s += "{\"ok\":";
    s += reply.body;
    s += '}';
    return s;
  }
  std::string s = "{\"err\":";
  json::append_quoted(s, reply.body);
  return s + "}";
}

std::string event_line(const platform::sim::EmittedEvent& event) {
  std::string s = "{\"event\":";
  json::append_quoted(s, event.name);
  s += ",\"payload\":";
  s += event.payload;
  return s + "}";
}

}  // namespace orvela::ipc_driver
