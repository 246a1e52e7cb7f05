// The packaged application context that the shell is built from: the application's identity, its
// three windows, the content security policy of its pages, the update configuration, the shell
// commands the pages may call, the default window icon and the embedded front end. Everything in
// it is fixed at build time; building it cannot fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/version.h"
#include "platform/shell.h"

namespace orvela::app {

inline constexpr const char* kProductName = "Orvela";
inline constexpr const char* kIdentifier = "com.orvela.app";
inline constexpr const char* kPackageName = "orvela";

// The content security policy of every page, before the additions of each response (the script
// hashes and the style nonce).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; font-src 'self'; "
    "object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

// Where the updater asks for the manifest of the newest release.
inline constexpr const char* kUpdateEndpoint = "https://updates.orvela.app/latest.json";
// The key that update packages are signed with: Base64 of the two-line minisign public-key file
// (key id F719F854BC3AD1EC).
inline constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjcxOUY4NTRCQzNBRDFFQwpSV1RzMFRxOFZQZ1o5"
    "d0pNbEVraW40WVlDWjBZbVJ6RW85NTk1cFo4ZWwyUFprSVp5YXVIcXowOAo=";

class ContextProvider {
 public:
  virtual ~ContextProvider() = default;
  // The context, by value. Never fails.
  virtual platform::AppContext build_context() = 0;
};

// The context of the program:
// - windows "main" (index.html, 1000 x 720, at least 800 x 600, centred, resizable, hidden until
//   its page shows it, no native frame, with a shadow, background #F7F4ED), "splash"
//   (splash.html, 300 x 380, centred, fixed size, shown at once, transparent, on top, not in the
//   task bar, no shadow) and "recorder" (recorder.html, 720 x 100, untitled, fixed size, hidden,
//   transparent, on top, not in the task bar, no shadow; the recording commands place it);
// - the policy above, the embedded front end with its script hashes, the update endpoint and key,
//   and the shell commands the pages may call (capability()).
// A shell that serves no pages (the simulated one) takes the context without the embedded front
// end and its script hashes (pages=false): it never reads them, and they are three quarters of a
// megabyte copied at every start.
class PackagedContext final : public ContextProvider {
 public:
  PackagedContext() = default;
  explicit PackagedContext(bool pages) : pages_(pages) {}
  platform::AppContext build_context() override;

 private:
  bool pages_ = true;
};

// The shell's built-in commands that the pages may call, as "facility|command": 127 of them, of
// which none is a file-system command.
std::vector<std::string> capability();

}  // namespace orvela::app
