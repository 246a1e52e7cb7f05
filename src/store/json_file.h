// Shared steps of the JSON files that the store reads whole and rewrites whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json/record.h"
#include "base/result.h"

namespace orvela::store {

// The text of a file, or nothing when it is missing or not valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path);

// Before a writer replaces a file: when the file exists and `readable` says its text does not
// hold a valid document, it is renamed to "<name>.unreadable-<ms>" and one line is logged.
void set_aside_if_unreadable(const std::filesystem::path& path,
                             bool (*readable)(const std::string& text));

// A record read from a file; nothing when the file is missing, unreadable or invalid.
template <class T>
std::optional<T> read_json_file(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto r = json::read<T>(*text);
  if (!r.ok()) return std::nullopt;
  return std::move(r.value());
}

template <class T>
bool reads_as(const std::string& text) {
  return json::read<T>(text).ok();
}

}  // namespace orvela::store
