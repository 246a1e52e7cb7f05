// libcurl, loaded the first time the HTTP client or the address parser needs it rather than at
// the start of every program that holds them: libcurl brings some twenty shared libraries (TLS,
// Kerberos, LDAP, SSH, ...) whose loading would slow each start, most of which never send a
// request. The types come from curl/curl.h; the functions are called through the table.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/result.h"

namespace orvela::curl_api {

// The run-time name of the library (Debian's libcurl4).
inline constexpr const char* kLibrary = "libcurl.so.4";

// The functions we call.
struct Api {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// The table, with libcurl loaded and its global set-up done (once per process, whichever thread
// asks first). Failed, every time, when the library or one of its functions could not be loaded
// or its set-up failed: the error names the library and the loader's reason.
Result<const Api*> get();

// Tests only: loads `library` in place of libcurl for every later get() (a name that does not load
// makes every request and address check fail). The tables handed out before stay valid.
void load_for_test(const std::string& library);

}  // namespace orvela::curl_api
