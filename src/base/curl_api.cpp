#include "base/curl_api.h"

#include <dlfcn.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace orvela::curl_api {
namespace {

struct Loaded {
  Api api;
  std::string error;  // empty when the table is whole
};

template <class F>
bool resolve(void* lib, const char* name, F& out) {
  void* f = ::dlsym(lib, name);
  if (f == nullptr) return false;
  out = reinterpret_cast<F>(f);
  return true;
}

std::string loader_error() {
  const char* e = ::dlerror();
  return e != nullptr ? e : "unknown reason";
}

void load_into(const std::string& library, Loaded& out) {
  const std::string failed = "the HTTP library " + library + " could not be loaded: ";
  ::dlerror();
  void* lib = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    out.error = failed + loader_error();
    return;
  }
  // The library stays loaded for the life of the process: its set-up is never undone.
  Api& a = out.api;
  const bool whole =
      resolve(lib, "curl_global_init", a.global_init) && resolve(lib, "curl_easy_init", a.easy_init) &&
      resolve(lib, "curl_easy_setopt", a.easy_setopt) &&
      resolve(lib, "curl_easy_perform", a.easy_perform) &&
      resolve(lib, "curl_easy_getinfo", a.easy_getinfo) &&
      resolve(lib, "curl_easy_cleanup", a.easy_cleanup) &&
      resolve(lib, "curl_easy_strerror", a.easy_strerror) &&
      resolve(lib, "curl_slist_append", a.slist_append) &&
      resolve(lib, "curl_slist_free_all", a.slist_free_all) && resolve(lib, "curl_url", a.url) &&
      resolve(lib, "curl_url_cleanup", a.url_cleanup) && resolve(lib, "curl_url_set", a.url_set) &&
      resolve(lib, "curl_url_get", a.url_get) &&
      resolve(lib, "curl_url_strerror", a.url_strerror) && resolve(lib, "curl_free", a.free);
  if (!whole) {
    out.error = failed + loader_error();
    return;
  }
  const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) out.error = failed + "its set-up failed: " + a.easy_strerror(rc);
}

// Every table loaded, never freed (a caller may still hold one); the last is the current one.
std::mutex g_mutex;
std::deque<Loaded>& loaded() {
  static auto* all = new std::deque<Loaded>();
  return *all;
}
std::atomic<const Loaded*> g_current{nullptr};

const Loaded& current() {
  if (const Loaded* l = g_current.load(std::memory_order_acquire)) return *l;
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (const Loaded* l = g_current.load(std::memory_order_relaxed)) return *l;
  Loaded& l = loaded().emplace_back();
  load_into(kLibrary, l);
  g_current.store(&l, std::memory_order_release);
  return l;
}

}  // namespace

Result<const Api*> get() {
  const Loaded& l = current();
  if (!l.error.empty()) return err(l.error);
  return &l.api;
}

void load_for_test(const std::string& library) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  Loaded& l = loaded().emplace_back();
  load_into(library, l);
  g_current.store(&l, std::memory_order_release);
}

}  // namespace orvela::curl_api
