// Talking to orvela-ipc from the desktop tests: its start on the session's desktop, one request
// line and its answer, the end of a driver, and reading the files it writes. (Waiting in real time
// for what it does on the desktop: eventually, in test_app.h.)
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "scenario/driver_process.h"
#include "scenario/scenario_text.h"

namespace orvela::desktop_test {

using testing::DriverProcess;
using testing::DriverStart;
using testing::read_file;

// The start of orvela-ipc on the session's own desktop (--x11), its data folder under `home`.
inline DriverStart x11_driver_start(const std::string& home) {
  return DriverStart{home, std::nullopt, {}, {}, {"--x11"}};
}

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

// Starts the replay of a pattern (no variables) and, a second of waiting at a time, asks for its
// status until it runs no more, `seconds` times at most. Answers the last status (still running
// when the run did not end in time).
inline json::Value replay_until_ended(testing::DriverProcess& d, const std::string& pattern_id, int seconds) {
  ask_driver(d, command_line("start_replay", R"({"patternId":")" + pattern_id + R"(","variables":{}})"));
  json::Value status;
  for (int i = 0; i < seconds; ++i) {
    ask_driver(d, R"({"sim":"wait","args":{"ms":1000}})");
    status = ask_driver(d, command_line("get_replay_status"));
    if (!status.find("running")->as_bool()) break;
  }
  return status;
}

// Ends the driver: closes its input, reads what it still writes and waits for its exit (a minute
// at most for each).
inline void end_driver(testing::DriverProcess& d) {
  d.close_input();
  while (d.read_line(std::chrono::seconds(60))) {
  }
  d.wait(std::chrono::seconds(60));
}

// The events a recording wrote into its session folder (events.jsonl), one value a line; a line
// that is no JSON throws, naming it.
inline std::vector<json::Value> session_events(const std::filesystem::path& session) {
  std::vector<json::Value> out;
  std::istringstream events(read_file(session / "events.jsonl"));
  for (std::string line; std::getline(events, line);) out.push_back(testing::parse(line));
  return out;
}

// The characters those events hold, in order ("char" of the key events).
inline std::string typed_chars(const std::filesystem::path& session) {
  std::string typed;
  for (const json::Value& e : session_events(session)) {
    if (const json::Value* c = e.find("char")) typed += c->as_string();
  }
  return typed;
}

}  // namespace orvela::desktop_test
