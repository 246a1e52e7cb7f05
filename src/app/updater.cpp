#include "app/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/base64.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/http.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"

namespace orvela::app {

namespace {

std::atomic<InstallHook> g_install_hook{nullptr};

// A text from outside, quoted and cut short for an error message.
std::string shown(std::string_view s) {
  constexpr size_t kMaxShown = 80;
  if (s.size() <= kMaxShown) return debug_quote(s);
  return debug_quote(s.substr(0, kMaxShown)) + "…";
}

// ---------------------------------------------------------------------------------------------
// Versions

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// A numeric part: decimal digits without a leading zero (a lone "0" is fine).
bool plain_number(std::string_view s) { return all_digits(s) && (s.size() == 1 || s[0] != '0'); }

bool identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), identifier_char);
}

// Splits at every `sep`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

struct SemVer {
  std::array<std::string_view, 3> core;  // major, minor, patch: plain numbers
  std::vector<std::string_view> pre;      // the pre-release identifiers; empty for a release
};

constexpr size_t kMaxVersionChars = 256;

std::optional<SemVer> parse_semver(std::string_view s) {
  if (s.empty() || s.size() > kMaxVersionChars) return std::nullopt;
  // Build metadata ("+…") plays no part in the order; it must still be well formed.
  if (const size_t plus = s.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(s.substr(plus + 1), '.')) {
      if (!identifier(id)) return std::nullopt;
    }
    s = s.substr(0, plus);
  }
  SemVer v;
  if (const size_t dash = s.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(s.substr(dash + 1), '.')) {
      if (!identifier(id)) return std::nullopt;
      if (all_digits(id) && !plain_number(id)) return std::nullopt;
      v.pre.push_back(id);
    }
    s = s.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    if (!plain_number(core[i])) return std::nullopt;
    v.core[i] = core[i];
  }
  return v;
}

// Compares two plain numbers of any length: the longer is larger, equal lengths compare as text.
int compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) return compare_numbers(a, b);
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (size_t i = 0; i < 3; ++i) {
    if (const int c = compare_numbers(a.core[i], b.core[i]); c != 0) return c;
  }
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;  // a pre-release sorts before its release
  }
  const size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (const int c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// ---------------------------------------------------------------------------------------------
// minisign

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kMaxPublicKeyTextBytes = 4096;

struct PublicKey {
  std::array<uint8_t, kKeyIdBytes> id{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, kKeyIdBytes> id{};
  std::array<uint8_t, crypto_sign_BYTES> sig{};
  std::string trusted_comment;
  std::array<uint8_t, crypto_sign_BYTES> global_sig{};
};

// The lines of a text: split at "\n", a "\r" before it dropped. Nothing when a line is longer than
// max_line.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text, size_t max_line) {
  std::vector<std::string_view> lines = split(text, '\n');
  for (std::string_view& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > max_line) return std::nullopt;
  }
  return lines;
}

// Whether every line from `first` on is empty (the file's final line feeds).
bool only_empty_from(const std::vector<std::string_view>& lines, size_t first) {
  for (size_t i = first; i < lines.size(); ++i) {
    if (!lines[i].empty()) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front()) != nullptr) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back()) != nullptr) s.remove_suffix(1);
  return s;
}

// The key line's bytes: "Ed", the key id, the Ed25519 public key.
Result<PublicKey> public_key_from_bytes(std::string_view bytes) {
  if (bytes.size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) {
    return err("the key is " + std::to_string(bytes.size()) + " bytes long, not " +
               std::to_string(2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES));
  }
  if (bytes.substr(0, 2) != "Ed") return err("the key's algorithm is not Ed25519");
  PublicKey pk;
  std::memcpy(pk.id.data(), bytes.data() + 2, kKeyIdBytes);
  std::memcpy(pk.key.data(), bytes.data() + 2 + kKeyIdBytes, pk.key.size());
  return pk;
}

// The public key from the text of its file, the Base64 of that file, or the Base64 key line alone.
Result<PublicKey> parse_public_key(std::string_view given) {
  if (given.size() > kMaxPublicKeyTextBytes) {
    return err("the key is longer than " + std::to_string(kMaxPublicKeyTextBytes) + " bytes");
  }
  std::string file(trim(given));
  if (file.empty()) return err("the key is empty");
  if (!text::starts_with(file, kUntrustedPrefix)) {
    std::optional<std::string> decoded = base64_decode(file);
    if (!decoded) return err("the key is not valid Base64");
    if (!text::starts_with(*decoded, kUntrustedPrefix)) return public_key_from_bytes(*decoded);
    file = std::move(*decoded);
  }
  std::optional<std::vector<std::string_view>> lines =
      lines_of(file, kUntrustedPrefix.size() + kMaxUntrustedCommentBytes);
  if (!lines) return err("a line of the key file is too long");
  if (lines->size() < 2 || !only_empty_from(*lines, 2)) {
    return err("the key file does not have two lines");
  }
  std::optional<std::string> key_line = base64_decode((*lines)[1]);
  if (!key_line) return err("the key line is not valid Base64");
  return public_key_from_bytes(*key_line);
}

Result<Signature> parse_signature(std::string_view text) {
  if (text.size() > kMaxSignatureTextBytes) {
    return err("the signature file is larger than " + std::to_string(kMaxSignatureTextBytes) +
               " bytes");
  }
  std::optional<std::vector<std::string_view>> lines =
      lines_of(text, kTrustedPrefix.size() + kMaxTrustedCommentBytes);
  if (!lines) return err("a line of the signature file is too long");
  if (lines->size() < 4 || !only_empty_from(*lines, 4)) {
    return err("the signature file does not have four lines");
  }
  const std::string_view untrusted = (*lines)[0];
  if (!text::starts_with(untrusted, kUntrustedPrefix)) {
    return err("the first line does not start with \"untrusted comment: \"");
  }
  if (untrusted.size() > kUntrustedPrefix.size() + kMaxUntrustedCommentBytes) {
    return err("the untrusted comment is longer than " +
               std::to_string(kMaxUntrustedCommentBytes) + " bytes");
  }

  Signature s;
  std::optional<std::string> sig_line = base64_decode((*lines)[1]);
  if (!sig_line) return err("the signature line is not valid Base64");
  if (sig_line->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) {
    return err("the signature line is " + std::to_string(sig_line->size()) + " bytes long, not " +
               std::to_string(2 + kKeyIdBytes + crypto_sign_BYTES));
  }
  const std::string_view alg = std::string_view(*sig_line).substr(0, 2);
  if (alg == "ED") {
    s.prehashed = true;
  } else if (alg != "Ed") {
    return err("the signature algorithm is neither \"Ed\" nor \"ED\"");
  }
  std::memcpy(s.id.data(), sig_line->data() + 2, kKeyIdBytes);
  std::memcpy(s.sig.data(), sig_line->data() + 2 + kKeyIdBytes, s.sig.size());

  const std::string_view trusted = (*lines)[2];
  if (!text::starts_with(trusted, kTrustedPrefix)) {
    return err("the third line does not start with \"trusted comment: \"");
  }
  s.trusted_comment = std::string(trusted.substr(kTrustedPrefix.size()));

  std::optional<std::string> global = base64_decode((*lines)[3]);
  if (!global) return err("the trusted comment signature is not valid Base64");
  if (global->size() != crypto_sign_BYTES) {
    return err("the trusted comment signature is " + std::to_string(global->size()) +
               " bytes long, not " + std::to_string(crypto_sign_BYTES));
  }
  std::memcpy(s.global_sig.data(), global->data(), s.global_sig.size());
  return s;
}

// A key id as minisign shows it: the eight bytes read as a little-endian number, in hex.
std::string key_id_text(const std::array<uint8_t, kKeyIdBytes>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = kKeyIdBytes; i-- > 0;) {
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 15]);
  }
  return out;
}

// The signature file's text from the manifest's Base64 form.
Result<std::string> signature_text_of(const std::string& base64) {
  if (base64.size() > (kMaxSignatureTextBytes + 2) / 3 * 4) {
    return err("malformed signature: the signature file is larger than " +
               std::to_string(kMaxSignatureTextBytes) + " bytes");
  }
  std::optional<std::string> text = base64_decode(trim(base64));
  if (!text) return err("malformed signature: the signature is not valid Base64");
  return std::move(*text);
}

// ---------------------------------------------------------------------------------------------
// Addresses and the manifest

struct Manifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  json::Value platforms;
};

Result<std::string> required_text(const json::Value& object, std::string_view key,
                                  std::string_view name) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->is_null()) return err("the manifest has no \"" + std::string(name) + "\"");
  if (!v->is_string()) return err("the manifest's \"" + std::string(name) + "\" is not a text");
  return v->as_string();
}

Result<std::string> optional_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return err("the manifest's \"" + std::string(key) + "\" is not a text");
  return v->as_string();
}

Result<Manifest> parse_manifest(std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed.ok()) return err("the manifest is not valid JSON: " + parsed.error());
  const json::Value& root = *parsed;
  if (!root.is_object()) return err("the manifest is not a JSON object");
  Manifest m;
  Result<std::string> version = required_text(root, "version", "version");
  if (!version.ok()) return err(version.error());
  m.version = std::move(*version);
  if (!parse_semver(m.version)) {
    return err("the manifest's \"version\" is not a semantic version: " + shown(m.version));
  }
  Result<std::string> notes = optional_text(root, "notes");
  if (!notes.ok()) return err(notes.error());
  m.notes = std::move(*notes);
  Result<std::string> pub_date = optional_text(root, "pub_date");
  if (!pub_date.ok()) return err(pub_date.error());
  m.pub_date = std::move(*pub_date);
  const json::Value* platforms = root.find("platforms");
  if (platforms == nullptr || platforms->is_null()) return err("the manifest has no \"platforms\"");
  if (!platforms->is_object()) return err("the manifest's \"platforms\" is not an object");
  m.platforms = *platforms;
  return m;
}

std::string refused_address(const std::string& what, const std::string& url,
                            bool allow_loopback_http) {
  return what + " " + shown(url) + " is refused: only https addresses" +
         (allow_loopback_http ? " and http addresses on 127.0.0.1" : "") + " are used";
}

std::string os_error(int errnum) { return fs::os_error_text(errnum); }

}  // namespace

// ---------------------------------------------------------------------------------------------

bool version_newer(const std::string& a, const std::string& b) {
  const std::optional<SemVer> va = parse_semver(a);
  const std::optional<SemVer> vb = parse_semver(b);
  if (!va || !vb) return false;
  return compare_semver(*va, *vb) > 0;
}

bool update_address_allowed(const std::string& url, bool allow_loopback_http) {
  constexpr size_t kMaxAddressChars = 2048;
  if (url.size() > kMaxAddressChars) return false;
  const Result<url::Url> u = url::parse(url);
  // Credentials in an update address are refused.
  if (!u.ok() || u->credentials) return false;
  if (u->scheme == "https") return true;
  return allow_loopback_http && u->scheme == "http" && u->host == "127.0.0.1";
}

void set_install_hook_for_tests(InstallHook hook) { g_install_hook.store(hook); }

Status verify_minisign(const std::string& pubkey, const std::string& signature_text,
                       const std::vector<uint8_t>& data, std::string* trusted_comment) {
  if (sodium_init() < 0) return err("the signature library could not be started");
  Result<PublicKey> pk = parse_public_key(pubkey);
  if (!pk.ok()) return err("malformed public key: " + pk.error());
  Result<Signature> sig = parse_signature(signature_text);
  if (!sig.ok()) return err("malformed signature: " + sig.error());
  if (sig->id != pk->id) {
    return err("key id mismatch: signed with key " + key_id_text(sig->id) +
               ", the public key is " + key_id_text(pk->id));
  }

  int rc = 0;
  if (sig->prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    if (crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0) != 0) {
      return err("the data could not be hashed");
    }
    rc = crypto_sign_verify_detached(sig->sig.data(), digest.data(), digest.size(),
                                     pk->key.data());
  } else {
    rc = crypto_sign_verify_detached(sig->sig.data(), data.data(), data.size(), pk->key.data());
  }
  if (rc != 0) return err("signature check failed: the data is not what was signed");

  std::vector<uint8_t> signed_comment(sig->sig.begin(), sig->sig.end());
  signed_comment.insert(signed_comment.end(), sig->trusted_comment.begin(),
                        sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_sig.data(), signed_comment.data(),
                                  signed_comment.size(), pk->key.data()) != 0) {
    return err("trusted comment signature check failed: the trusted comment is not what was signed");
  }
  if (trusted_comment != nullptr) *trusted_comment = std::move(sig->trusted_comment);
  return {};
}

Result<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string_view> version;
  size_t start = 0;
  while (start <= trusted_comment.size()) {
    const size_t end = std::min(trusted_comment.find_first_of(" \t", start), trusted_comment.size());
    const std::string_view field = trusted_comment.substr(start, end - start);
    if (text::starts_with(field, kField)) {
      if (version) return err("its trusted comment holds more than one \"version:\" field");
      version = field.substr(kField.size());
    }
    start = end + 1;
  }
  if (!version) return err("its trusted comment holds no \"version:\" field");
  if (!parse_semver(*version)) {
    return err("its trusted comment's version " + shown(*version) + " is not a semantic version");
  }
  return std::string(*version);
}

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

Status Updater::verify_package(const UpdateInfo& info, const std::vector<uint8_t>& package) const {
  Result<std::string> signature = signature_text_of(info.signature);
  if (!signature.ok()) return err("Update signature does not verify: " + signature.error());
  std::string trusted_comment;
  if (Status ok = verify_minisign(options_.pubkey, *signature, package, &trusted_comment);
      !ok.ok()) {
    return err("Update signature does not verify: " + ok.error());
  }
  // The manifest is not signed: only the version in the signed trusted comment says which
  // release the package is, so an old signed package cannot be offered as a new one.
  Result<std::string> version = signed_version(trusted_comment);
  if (!version.ok()) return err("The update's signature names no version: " + version.error());
  if (*version != info.version) {
    return err("The update's signed version " + shown(*version) + " is not the offered version " +
               shown(info.version));
  }
  if (!version_newer(*version, options_.current_version)) {
    return err("The update's signed version " + shown(*version) +
               " is not newer than the running version " + shown(options_.current_version));
  }
  return {};
}

Result<std::optional<UpdateInfo>> Updater::check() const {
  if (options_.endpoints.empty()) return err("No update endpoint is configured");
  std::string last_error;
  for (const std::string& endpoint : options_.endpoints) {
    auto fail = [&](const std::string& why) {
      last_error = "The update check at " + shown(endpoint) + " failed: " + why;
    };
    if (!update_address_allowed(endpoint, options_.allow_loopback_http)) {
      last_error = refused_address("The update endpoint", endpoint, options_.allow_loopback_http);
      continue;
    }
    http::Request request;
    request.url = endpoint;
    request.headers.emplace_back("Accept", "application/json");
    request.timeout = options_.manifest_timeout;
    request.connect_timeout = std::min(request.connect_timeout, options_.manifest_timeout);
    request.max_body_bytes = kMaxManifestBytes;
    Result<http::Response> reply = http::send(request);
    if (!reply.ok()) {
      fail(reply.error());
      continue;
    }
    if (reply->status != 200) {
      fail("the endpoint answered with HTTP status " + std::to_string(reply->status));
      continue;
    }
    Result<Manifest> manifest = parse_manifest(reply->body);
    if (!manifest.ok()) {
      fail(manifest.error());
      continue;
    }
    if (!version_newer(manifest->version, options_.current_version)) {
      return std::optional<UpdateInfo>();
    }

    const std::string entry = std::string("platforms.") + kUpdatePlatformKey;
    const json::Value* platform = manifest->platforms.find(kUpdatePlatformKey);
    if (platform == nullptr || platform->is_null()) {
      fail("the manifest has no \"" + entry + "\"");
      continue;
    }
    if (!platform->is_object()) {
      fail("the manifest's \"" + entry + "\" is not an object");
      continue;
    }
    Result<std::string> url = required_text(*platform, "url", entry + ".url");
    if (!url.ok()) {
      fail(url.error());
      continue;
    }
    if (!update_address_allowed(*url, options_.allow_loopback_http)) {
      fail(refused_address("the package address", *url, options_.allow_loopback_http));
      continue;
    }
    Result<std::string> signature = required_text(*platform, "signature", entry + ".signature");
    if (!signature.ok()) {
      fail(signature.error());
      continue;
    }
    if (signature->empty()) {
      fail("the manifest's \"" + entry + ".signature\" is empty");
      continue;
    }

    UpdateInfo info;
    info.version = std::move(manifest->version);
    info.current_version = options_.current_version;
    info.notes = std::move(manifest->notes);
    info.pub_date = std::move(manifest->pub_date);
    info.url = std::move(*url);
    info.signature = std::move(*signature);
    return std::optional<UpdateInfo>(std::move(info));
  }
  return err(last_error);
}

Result<DownloadedUpdate> Updater::download(const UpdateInfo& info) const {
  if (!update_address_allowed(info.url, options_.allow_loopback_http)) {
    return err(refused_address("The update package address", info.url,
                               options_.allow_loopback_http));
  }
  DownloadedUpdate update;
  update.info = info;

  http::Request request;
  request.url = info.url;
  request.timeout = options_.download_timeout;
  request.connect_timeout = std::min(request.connect_timeout, options_.download_timeout);
  request.max_body_bytes = std::min(options_.max_package_bytes, kMaxPackageBytes);
  std::vector<uint8_t>& package = update.package;
  request.on_body = [&package](std::string_view piece) {
    package.insert(package.end(), piece.begin(), piece.end());
    return true;
  };
  Result<http::Response> reply = http::send(request);
  if (!reply.ok()) return err("The update download failed: " + reply.error());
  if (reply->status != 200) {
    return err("The update download failed: the server answered with HTTP status " +
               std::to_string(reply->status));
  }
  if (package.empty()) return err("The update download failed: the package is empty");
  if (Status ok = verify_package(info, package); !ok.ok()) return err(ok.error());
  return update;
}

Status Updater::install(const DownloadedUpdate& update) const {
  if (!version_newer(update.info.version, options_.current_version)) {
    return err("The update " + shown(update.info.version) +
               " is not newer than the running version " + shown(options_.current_version));
  }
  if (update.package.empty()) return err("The update package is empty");
  if (Status ok = verify_package(update.info, update.package); !ok.ok()) return ok;

  const std::filesystem::path& target = options_.install_target;
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return err("No program file to replace is set");
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    return err("The program file " + target.string() + " cannot be replaced: " + os_error(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return err("The program file " + target.string() +
               " cannot be replaced: it is not a regular file");
  }

  // The new program is written in full beside the old one and then renamed over it, so the
  // program file is always either the old one or the new one.
  static std::atomic<uint64_t> counter{0};
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::filesystem::path staged;
  fs::UniqueFd fd;
  int open_error = EEXIST;
  for (int attempt = 0; attempt < 100 && open_error == EEXIST; ++attempt) {
    staged = folder / ("." + name + ".update-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)));
    const int opened =
        fs::open_retry(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    open_error = opened < 0 ? errno : 0;
    if (opened >= 0) fd.reset(opened);
  }
  if (!fd) {
    return err("The update could not be written beside " + target.string() + ": " +
               os_error(open_error));
  }

  int rc = ::fchmod(fd.get(), 0755) == 0 ? 0 : errno;
  if (rc == 0) {
    rc = fs::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(update.package.data()),
                                                  update.package.size()));
  }
  if (rc == 0 && ::fsync(fd.get()) != 0) rc = errno;
  const int close_rc = fd.close();
  if (rc == 0) rc = close_rc;
  if (rc != 0) {
    ::unlink(staged.c_str());
    return err("The update could not be written beside " + target.string() + ": " + os_error(rc));
  }
  if (const InstallHook hook = g_install_hook.load()) hook(staged);
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    rc = errno;
    ::unlink(staged.c_str());
    return err("The program file " + target.string() + " could not be replaced: " + os_error(rc));
  }
  // The rename is done; making it durable is best effort (the new file is already in place).
  fs::UniqueFd dir(fs::open_retry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir && ::fsync(dir.get()) != 0) {
    log_line("The update is installed, but its folder could not be flushed: " + os_error(errno));
  }
  return {};
}

}  // namespace orvela::app
