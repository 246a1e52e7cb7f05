#include "base/curl_api.h"

#include "base/lazy_library.h"

namespace orvela::curl_api {
namespace {

using lazy_library::symbol;

// The library stays loaded for the life of the process: its global set-up is never undone.
Status load(const std::string& library, Api& a) {
  Status opened = lazy_library::open(
      "HTTP", library,
      {symbol("curl_global_init", a.global_init), symbol("curl_easy_init", a.easy_init),
       symbol("curl_easy_setopt", a.easy_setopt), symbol("curl_easy_perform", a.easy_perform),
       symbol("curl_easy_getinfo", a.easy_getinfo), symbol("curl_easy_cleanup", a.easy_cleanup),
       symbol("curl_easy_strerror", a.easy_strerror), symbol("curl_slist_append", a.slist_append),
       symbol("curl_slist_free_all", a.slist_free_all), symbol("curl_url", a.url),
       symbol("curl_url_cleanup", a.url_cleanup), symbol("curl_url_set", a.url_set),
       symbol("curl_url_get", a.url_get), symbol("curl_url_strerror", a.url_strerror),
       symbol("curl_free", a.free)});
  if (!opened.ok()) return opened;
  const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    return err("the HTTP library " + library + " could not be loaded: its set-up failed: " +
               a.easy_strerror(rc));
  }
  return {};
}

lazy_library::Lazy<Api>& lazy() { return lazy_library::process_wide<Api>(kLibrary, &load); }

}  // namespace

Result<const Api*> get() { return lazy().get(); }

void load_for_test(const std::string& library) { lazy().load_for_test(library); }

}  // namespace orvela::curl_api
