// The line format of the headless drivers (orvela-ipc on standard input, the test host's
// POST /test/line): one JSON object per line, either a call of the pages
//   {"cmd": NAME, "args": {...}, "page": LABEL}      (args and page optional; page "main")
// or an action on the simulated desktop or the clock
//   {"sim": ACTION, "args": {...}}                   (args optional; an object)
// and the answer lines {"ok":REPLY} / {"err":TEXT} and event lines {"event":NAME,"payload":P}.
#pragma once

#include <string>
#include <variant>

#include "base/ipc/command.h"
#include "base/json/value.h"
#include "base/result.h"
#include "platform/sim/sim_shell.h"

namespace orvela::ipc_driver {

// An action on the simulated desktop or the clock.
struct SimLine {
  std::string action;
  json::Value args;  // an object
};

using Line = std::variant<ipc::Call, SimLine>;

// The call or action of one input line, or the text of its rejection. A line with both `cmd` and
// `sim`, or a `sim` that is not a text, is refused.
Result<Line> parse_line(const std::string& line);

// Whether the line holds nothing but blanks (such a line gets no answer).
bool blank(const std::string& line);

// {"ok":BODY} with the reply's JSON text as it is, or {"err":TEXT} with the text quoted; no line
// feed.
std::string reply_line(const ipc::Reply& reply);

// {"event":NAME,"payload":PAYLOAD}; no line feed.
std::string event_line(const platform::sim::EmittedEvent& event);

}  // namespace orvela::ipc_driver
