// Small text and file helpers of the scenario tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/json/value.h"

namespace orvela::testing {

// A multi-line JSON text on one line, as the driver reads a line.
inline std::string one_line(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  return s;
}

// The JSON value of a text; throws when it is none.
inline json::Value parse(const std::string& text) {
  Result<json::Value> v = json::parse(text);
  if (!v.ok()) throw std::runtime_error("not JSON: " + v.error() + ": " + text);
  return std::move(v.value());
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the file, with the folders it needs.
inline void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace orvela::testing
