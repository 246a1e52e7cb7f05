#include "base/http.h"


#include <cctype>
#include <exception>
#include <memory>

#include "base/curl_api.h"
#include "base/url.h"

namespace orvela::http {

namespace {

// Loopback addresses never go through a proxy, whatever the environment says.
constexpr const char* kLoopback = "127.0.0.1,localhost,::1";

// The reply's header block held at most: a peer cannot make us hold an unbounded list.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string too_large(size_t cap) {
  return "the reply is larger than " + std::to_string(cap) + " bytes";
}

// What one exchange collects while curl runs it.
struct Exchange {
  const Request* request = nullptr;
  Response response;
  size_t body_bytes = 0;
  size_t header_bytes = 0;
  std::string failure;  // set by a callback that stopped the transfer
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (n > ex->request->max_body_bytes - ex->body_bytes) {
    ex->failure = too_large(ex->request->max_body_bytes);
    return 0;
  }
  ex->body_bytes += n;
  if (ex->request->on_body) {
    bool more = false;
    try {
      more = ex->request->on_body(std::string_view(data, n));
    } catch (const std::exception& e) {
      ex->failure = std::string("the reply's reader failed: ") + e.what();
      return 0;
    } catch (...) {
      ex->failure = "the reply's reader failed";
      return 0;
    }
    if (!more) {
      ex->failure = "cancelled";
      return 0;
    }
    return n;
  }
  ex->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->header_bytes += n;
  if (ex->header_bytes > kMaxHeaderBytes) {
    ex->failure = "the reply's headers are larger than " + std::to_string(kMaxHeaderBytes) + " bytes";
    return 0;
  }
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim reply (100 Continue) or a proxy's answer came before; only
    // the final reply's headers are kept.
    ex->response.headers.clear();
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;  // the blank end line, or junk
  ex->response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  return n;
}

struct CurlDeleter {
  const curl_api::Api* api;
  void operator()(CURL* h) const { api->easy_cleanup(h); }
};
class HeaderList {
 public:
  explicit HeaderList(const curl_api::Api& api) : api_(api) {}
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { api_.slist_free_all(list_); }

  bool add(const std::string& line) {
    curl_slist* next = api_.slist_append(list_, line.c_str());
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  const curl_api::Api& api_;
  curl_slist* list_ = nullptr;
};

// curl reads a time-out of zero as "none": the shortest one we pass is a millisecond.
long at_least_1ms(std::chrono::milliseconds d) { return d.count() < 1 ? 1L : static_cast<long>(d.count()); }

}  // namespace

Result<Response> send(const Request& request) { return send(request, nullptr); }

Result<Response> send(const Request& request, bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  Result<const curl_api::Api*> loaded = curl_api::get();
  if (!loaded.ok()) return err(loaded.error());
  const curl_api::Api& api = **loaded;
  // Read by libcurl's own parser: the address checked is the address requested.
  if (has_line_break(request.url)) return err("the address holds a line break");
  if (!url::is_web_address(request.url)) {
    return err("only http:// and https:// addresses can be requested");
  }
  if (request.method.empty() || has_line_break(request.method) ||
      request.method.find(' ') != std::string::npos) {
    return err("the request method is not valid");
  }

  std::unique_ptr<CURL, CurlDeleter> handle(api.easy_init(), CurlDeleter{&api});
  if (!handle) return err("the HTTP client could not be created");
  CURL* h = handle.get();

  HeaderList headers(api);
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) ||
        name.find(':') != std::string::npos) {
      return err("the request header \"" + name + "\" is not valid");
    }
    // curl sends "Name;" as a header with an empty value ("Name:" would remove the header).
    if (!headers.add(value.empty() ? name + ";" : name + ": " + value)) {
      return err("the HTTP client ran out of memory");
    }
  }
  // No "Expect: 100-continue" wait before a body is sent.
  if (!headers.add("Expect:")) return err("the HTTP client ran out of memory");

  Exchange ex;
  ex.request = &request;
  char error_text[CURL_ERROR_SIZE] = {0};

  api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_NOPROXY, request.no_proxy ? "*" : kLoopback);
  api.easy_setopt(h, CURLOPT_TIMEOUT_MS, at_least_1ms(request.timeout));
  api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, at_least_1ms(request.connect_timeout));
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  // A reply that announces a longer body fails before any of it is read.
  api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));

  if (request.method == "HEAD") {
    api.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" || !request.body.empty()) {
    api.easy_setopt(h, CURLOPT_POST, 1L);
    api.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = api.easy_perform(h);
  if (rc != CURLE_OK) {
    if (timed_out != nullptr) *timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    if (!ex.failure.empty()) return err(ex.failure);
    if (rc == CURLE_FILESIZE_EXCEEDED) return err(too_large(request.max_body_bytes));
    if (error_text[0] != '\0') return err(error_text);
    return err(api.easy_strerror(rc));
  }
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  ex.response.status = status;
  return std::move(ex.response);
}

Result<Response> get(std::string url, std::chrono::milliseconds timeout, size_t max_body_bytes) {
  Request r;
  r.url = std::move(url);
  r.timeout = timeout;
  if (r.connect_timeout > timeout) r.connect_timeout = timeout;
  r.max_body_bytes = max_body_bytes;
  return send(r);
}

namespace {

// A POST of a JSON body with one time-out for the whole request.
Request json_post(std::string url, std::string body, std::chrono::milliseconds timeout,
                  size_t max_body_bytes) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  r.timeout = timeout;
  if (r.connect_timeout > timeout) r.connect_timeout = timeout;
  r.max_body_bytes = max_body_bytes;
  return r;
}

}  // namespace

Result<Response> post_json(std::string url, std::string body, std::chrono::milliseconds timeout,
                           size_t max_body_bytes) {
  return send(json_post(std::move(url), std::move(body), timeout, max_body_bytes));
}

Result<long> post_json_report(std::string url, std::string body, std::chrono::milliseconds timeout,
                              size_t max_answer_bytes) {
  Request request = json_post(std::move(url), std::move(body), timeout, max_answer_bytes);
  request.on_body = [](std::string_view) { return true; };  // the answer is not kept
  Result<Response> r = send(request);
  if (!r.ok()) return err(r.error());
  return r->status;
}

}  // namespace orvela::http
