// Shared steps of the JSON files that the store reads whole and rewrites whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/json/record.h"
#include "base/result.h"

namespace orvela::store {

// The text of a file, or nothing when it is missing, not a regular file (a link is not read) or
// not valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path);

// Before a writer replaces a file: when the file exists and `readable` says its text does not
// hold a valid document, or a link stands in its place, it is renamed to "<name>.unreadable-<ms>"
// and one line is logged.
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

// How long after its last change a file's stamp is not trusted by CachedJsonFile (two writes in
// one tick of the file system's clock leave the same stamp): 2 s, the coarsest such tick.
inline constexpr std::chrono::nanoseconds kJsonFileSettleTime = std::chrono::seconds(2);

// How a CachedJsonFile trusts the stamps of its file, given at its construction.
struct JsonFileOptions {
  std::chrono::nanoseconds settle = kJsonFileSettleTime;  // zero: every stamp is trusted at once
};

// A document of the data folder held in memory while its file stays the same, so that a command
// asked many times does not read and parse an unchanged file each time. Each get looks at the
// file's stamp (one lstat); the document is read again when the stamp differs from the one it was
// read under, or when that stamp was not yet trusted (the file changed within the settle time
// before it was read). The store's own writes replace the file (a new inode), and so does any
// writer's rename; a write in place moves the change time: every change shows up at the next get.
// Thread-safe; what get gives stays valid while held.
template <class T>
class CachedJsonFile {
 public:
  explicit CachedJsonFile(const JsonFileOptions& options = {}) : settle_(options.settle) {}
  CachedJsonFile(const CachedJsonFile&) = delete;
  CachedJsonFile& operator=(const CachedJsonFile&) = delete;

  // The document: nothing when the file is missing, unreadable or invalid.
  std::shared_ptr<const std::optional<T>> get(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::optional<fs::FileStamp> now_stamp = fs::stamp_of(path);
    if (held_ && trusted_ && path == path_ && now_stamp == stamp_) return held_;
    const int64_t now = fs::real_now_ns();
    fs::FileStamp read_stamp;
    Result<std::string> text = fs::read_regular_text_file(path, &read_stamp);
    std::optional<T> value;
    if (text.ok()) {
      if (auto r = json::read<T>(*text); r.ok()) value = std::move(r.value());
      stamp_ = read_stamp;
      trusted_ = read_stamp.last_change_ns() <= now - settle_.count();
    } else {
      // A missing file is held as missing until a file comes; other failures are tried again.
      stamp_ = std::nullopt;
      trusted_ = !now_stamp && !fs::stamp_of(path);
    }
    path_ = path;
    held_ = std::make_shared<const std::optional<T>>(std::move(value));
    return held_;
  }

 private:
  const std::chrono::nanoseconds settle_;
  std::mutex mu_;
  std::filesystem::path path_;
  std::optional<fs::FileStamp> stamp_;  // of the file read; nothing: no file
  bool trusted_ = false;
  std::shared_ptr<const std::optional<T>> held_;
};

// A CachedJsonFile whose missing, unreadable or invalid document reads as the empty one (T{}).
template <class T>
class CachedJsonDocument {
 public:
  explicit CachedJsonDocument(const JsonFileOptions& options = {})
      : file_(options), none_(std::make_shared<const T>()) {}

  // The document, sharing the ownership of what the cache holds.
  std::shared_ptr<const T> get(const std::filesystem::path& path) {
    const std::shared_ptr<const std::optional<T>> held = file_.get(path);
    if (!held->has_value()) return none_;
    return std::shared_ptr<const T>(held, &held->value());
  }

 private:
  CachedJsonFile<T> file_;
  const std::shared_ptr<const T> none_;
};

template <class T>
bool reads_as(const std::string& text) {
  return json::read<T>(text).ok();
}

namespace detail {

// write_json_file for a caller that already holds the file's lock.
template <class T>
Status write_json_file_locked(const std::filesystem::path& path, const T& value) {
  set_aside_if_unreadable(path, reads_as<T>);
  return fs::write_file_atomic(path, json::to_pretty(value));
}

}  // namespace detail

// Writes a document whole and atomically (pretty form) under the file's lock. A file that exists
// but does not read as a T is set aside first, so a writer never silently replaces data it could
// not read. The error is the system's description of the failure.
template <class T>
Status write_json_file(const std::filesystem::path& path, const T& value) {
  auto lock = fs::lock_path(path);
  return detail::write_json_file_locked(path, value);
}

// Reads the document (or takes `fallback` when it is missing, unreadable or invalid), changes it
// and writes it back, all under the file's lock.
template <class T, class F>
Status update_json_file(const std::filesystem::path& path, T fallback, F&& change) {
  auto lock = fs::lock_path(path);
  std::optional<T> stored = read_json_file<T>(path);
  const bool read_ok = stored.has_value();
  T value = read_ok ? std::move(*stored) : std::move(fallback);
  change(value);
  // Only a failed read can leave a file that must be set aside.
  if (!read_ok) set_aside_if_unreadable(path, reads_as<T>);
  return fs::write_file_atomic(path, json::to_pretty(value));
}

// The failure of a write as a command reports it: "Failed to write {what}: {error}". A success
// stays a success.
Status write_failure(std::string_view what, Status written);

}  // namespace orvela::store
