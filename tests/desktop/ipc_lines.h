// Talking to orvela-ipc from the desktop tests: one request line and its answer.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "base/json/value.h"
#include "scenario/driver_process.h"

namespace orvela::desktop_test {

// Sends one line and answers its answer ("ok"'s value, null without one); the event lines before
// it are skipped; a rejection, a line that is no JSON, or no answer within two minutes throws.
inline json::Value ask_driver(testing::DriverProcess& d, const std::string& line) {
  d.send(line);
  while (auto l = d.read_line(std::chrono::seconds(120))) {
    Result<json::Value> v = json::parse(*l);
    if (!v.ok()) throw std::runtime_error("bad line: " + *l);
    if (v.value().find("event") != nullptr) continue;
    if (const json::Value* e = v.value().find("err")) throw std::runtime_error(line + " -> " + json::to_compact(*e));
    const json::Value* ok = v.value().find("ok");
    return ok ? *ok : json::Value();
  }
  throw std::runtime_error("no answer to " + line);
}

// The line of a command with its arguments (a JSON object's text).
inline std::string command_line(const std::string& name, const std::string& args = "{}") {
  return R"({"cmd":")" + name + R"(","args":)" + args + "}";
}

}  // namespace orvela::desktop_test
