// The application updater: asks the update endpoint for its manifest, offers an update only when
// the manifest names a newer version, downloads the package and installs it only when both
// signatures of its minisign signature verify against the embedded public key and the version
// that the signature carries is the one offered and newer than the running one, and stages the
// install so that a refused or failed one leaves the installed program as it was.
//
// The manifest (JSON, at most kMaxManifestBytes):
//   {"version": "0.1.17", "notes": "…", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/orvela", "signature": "<Base64 of the
//    minisign signature file>"}}}
// The package is the new program file; installing it replaces the running program's file (the
// relaunch then starts it).
//
// The manifest itself is not signed, so the release's version is bound to the package by the
// signature: the trusted comment (which the global signature covers) is a list of fields
// separated by tabs or spaces, and exactly one of them is "version:" followed by the release's
// semantic version, written exactly as the manifest's "version". A release is signed with
//   minisign -S -m orvela -t "timestamp:<unix time> file:orvela version:0.1.17"
// (minisign's own trusted comment, "timestamp:…<tab>file:…", has no version: an update signed
// with it is refused). download and install refuse a package whose signed version is missing,
// appears more than once, is not a semantic version, differs from the offered version, or is not
// newer than the running version.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvela::app {

inline constexpr size_t kMaxManifestBytes = 256 * 1024;
inline constexpr size_t kMaxPackageBytes = 512 * 1024 * 1024;
// The manifest's key for this platform.
inline constexpr const char* kUpdatePlatformKey = "linux-x86_64";

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // HTTPS addresses of the manifest, tried in order
  std::string pubkey;                  // Base64 of the minisign public-key file (two lines)
  std::string current_version;         // "0.1.16"
  // The program file an install replaces; its folder holds the staged file while installing.
  std::filesystem::path install_target;
  // Plain http:// endpoints and package addresses on 127.0.0.1 (the test host's stand-in
  // servers); never set in the program.
  bool allow_loopback_http = false;
  std::chrono::milliseconds manifest_timeout{15000};
  std::chrono::milliseconds download_timeout{300000};
  // The largest package downloaded; never more than kMaxPackageBytes (tests set a small one).
  size_t max_package_bytes = kMaxPackageBytes;
};

// An update the endpoint offers: newer than the running version.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

// A verified download, ready to install.
struct DownloadedUpdate {
  UpdateInfo info;
  std::vector<uint8_t> package;
};

class Updater {
 public:
  explicit Updater(UpdaterOptions options);

  // The update the first answering endpoint offers, or none when its version is not newer than
  // the running one. An unreachable endpoint, a bad manifest or one without this platform is an
  // error.
  //
  // The endpoints are tried in order: one whose address is refused, that cannot be reached, that
  // answers with a status other than 200 (redirects are not followed) or whose manifest is
  // unreadable passes the turn to the next; when none answers, the error is the last one's.
  Result<std::optional<UpdateInfo>> check() const;

  // Downloads the package (at most kMaxPackageBytes) and verifies its signature and its signed
  // version (see the top of this file); a package that fails either is an error and is not kept.
  Result<DownloadedUpdate> download(const UpdateInfo& info) const;

  // Writes the verified package beside the install target, makes it executable and renames it
  // over the target. Checks the signature and the signed version again before anything is
  // written.
  //
  // Also refused before anything is written: a version that is not newer than the running one,
  // an empty package, and a target that is not an existing regular file (a link is not followed).
  // The staged file ".<name>.update-<pid>-<n>" is flushed before the rename and removed when any
  // step fails.
  Status install(const DownloadedUpdate& update) const;

  const UpdaterOptions& options() const { return options_; }

 private:
  // The signature of the package verifies, and its signed version is the offered one and newer
  // than the running one.
  Status verify_package(const UpdateInfo& info, const std::vector<uint8_t>& package) const;

  UpdaterOptions options_;
};

// Whether version a is newer than version b (semantic versions "major.minor.patch", with an
// optional pre-release after "-", which sorts before the release). An unreadable version is never
// newer.
bool version_newer(const std::string& a, const std::string& b);

// Whether the updater may request an address: https:// with a host, or, when loopback http is
// allowed, http://127.0.0.1 (with an optional port) and nothing else.
bool update_address_allowed(const std::string& url, bool allow_loopback_http);

// Verifies a minisign signature (the text of the signature file) of the data against a public key
// (the Base64 of the public-key file, the text of the file, or the Base64 key line alone): the key
// ids agree, the signature over the data (or over its BLAKE2b-512 digest for the prehashed form)
// verifies, and the global signature over the signature and its trusted comment verifies. Any
// failure is an error that says which check failed: "malformed public key: …", "malformed
// signature: …", "key id mismatch: …", "signature check failed: …" or "trusted comment signature
// check failed: …". On success the verified trusted comment is stored in `trusted_comment` when
// one is given.
Status verify_minisign(const std::string& pubkey, const std::string& signature_text,
                       const std::vector<uint8_t>& data, std::string* trusted_comment = nullptr);

// The release version that a verified trusted comment carries: the rest of its one field that
// starts with "version:" (fields are separated by tabs or spaces). An error when there is no such
// field, more than one, or its version is not a semantic version.
Result<std::string> signed_version(std::string_view trusted_comment);

// The signature file's text is held at most this long; its trusted comment at most
// kMaxTrustedCommentBytes and its untrusted comment at most kMaxUntrustedCommentBytes.
inline constexpr size_t kMaxSignatureTextBytes = 16 * 1024;
inline constexpr size_t kMaxTrustedCommentBytes = 8192;
inline constexpr size_t kMaxUntrustedCommentBytes = 1024;

// Tests only: a function that install calls with the staged file's path after the package is
// written and flushed and before the rename; null for none.
using InstallHook = void (*)(const std::filesystem::path& staged);
void set_install_hook_for_tests(InstallHook hook);

}  // namespace orvela::app
