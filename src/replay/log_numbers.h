// Numbers as the replay's log lines write them.
#pragma once

#include <string>

namespace orvela::replay {

// A coordinate in a log line without decimals (rounded to the nearest whole number).
std::string no_decimals(double v);
// A score, scale or difference in a log line with three decimals (rounded).
std::string three_decimals(double v);

}  // namespace orvela::replay
