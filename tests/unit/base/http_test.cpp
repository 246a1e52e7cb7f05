#include "base/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/scoped_env.h"

namespace orvela::http {
namespace {

using namespace std::chrono_literals;
using orvela::testing::HttpServer;

std::optional<std::string> header(const Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// A TCP socket on 127.0.0.1 at a free port: listening (connections complete but are never
// answered) or only bound (connections are refused).
class RawSocket {
 public:
  explicit RawSocket(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind";
    if (listening && ::listen(fd_, 8) != 0) ADD_FAILURE() << "listen";
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawSocket() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Http, GivesTheStatusBodyAndLowerCasedHeadersOfAnyReply) {
  HttpServer s;
  s.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Custom-Thing", "yes");
    res.set_content("hello", "text/plain");
  });
  s.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  s.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
  });
  s.start();

  struct Case {
    const char* path;
    long status;
    const char* body;
  };
  for (const Case& c : {Case{"/ok", 200, "hello"}, Case{"/missing", 404, "nope"},
                        Case{"/broken", 503, ""}}) {
    Result<Response> r = get(s.url() + c.path, 2000ms, 1024);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
  Result<Response> r = get(s.url() + "/ok", 2000ms, 1024);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(header(*r, "x-custom-thing"), "yes");
  EXPECT_EQ(header(*r, "content-type"), "text/plain");
  EXPECT_EQ(header(*r, "content-length"), "5");
  for (const auto& [name, value] : r->headers) {
    for (char ch : name) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << name;
    EXPECT_TRUE(value.empty() || (value.back() != '\r' && value.back() != ' ')) << name;
  }
}

TEST(Http, SendsTheMethodBodyAndHeaders) {
  struct Seen {
    std::string method, body, token, content_type;
  };
  std::mutex mu;
  std::vector<Seen> seen;
  HttpServer s;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back({req.method, req.body, req.get_header_value("X-Token"),
                    req.get_header_value("Content-Type")});
    res.set_content("done", "text/plain");
  };
  s.server().Get("/x", record);
  s.server().Post("/x", record);
  s.server().Put("/x", record);
  s.server().Delete("/x", record);
  s.start();

  struct Case {
    const char* method;
    const char* body;
  };
  const Case cases[] = {{"GET", ""}, {"POST", R"({"a":1})"}, {"POST", ""}, {"PUT", "put body"},
                        {"DELETE", R"({"name":"m"})"}};
  for (const Case& c : cases) {
    Request req;
    req.method = c.method;
    req.url = s.url() + "/x";
    req.body = c.body;
    req.headers = {{"X-Token", "t-1"}, {"Content-Type", "application/json"}};
    Result<Response> r = send(req);
    ASSERT_TRUE(r.ok()) << c.method << ": " << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "done");
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].body, cases[i].body) << cases[i].method;
    EXPECT_EQ(seen[i].token, "t-1");
    EXPECT_EQ(seen[i].content_type, "application/json");
  }
}

TEST(Http, PostJsonSetsTheContentType) {
  std::string content_type, body;
  HttpServer s;
  s.server().Post("/p", [&](const httplib::Request& req, httplib::Response& res) {
    content_type = req.get_header_value("Content-Type");
    body = req.body;
    res.status = 204;
  });
  s.start();
  Result<Response> r = post_json(s.url() + "/p", R"({"k":"v"})", 2000ms, 1024);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(content_type, "application/json");
  EXPECT_EQ(body, R"({"k":"v"})");
}

TEST(Http, AReportPostGivesTheStatusOfAnyReplyWithoutKeepingItsBody) {
  HttpServer s;
  s.server().Post(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content(std::string(100, 'x'), "text/plain");
  });
  s.start();
  for (const long status : {200L, 204L, 404L, 500L}) {
    Result<long> r =
        post_json_report(s.url() + "/status/" + std::to_string(status), "{}", 2000ms, 1024);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, status);
  }
  // A body over the cap is no reply.
  EXPECT_FALSE(post_json_report(s.url() + "/status/200", "{}", 2000ms, 10).ok());
}

TEST(Http, AReplyOverTheCapFailsAndOneAtTheCapIsKept) {
  HttpServer s;
  // With a length announced up front, and chunked with none.
  s.server().Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "text/plain");
  });
  s.server().Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const size_t total = std::stoul(req.matches[1]);
    auto sent = std::make_shared<size_t>(0);
    res.set_chunked_content_provider("text/plain", [total, sent](size_t, httplib::DataSink& sink) {
      if (*sent >= total) {
        sink.done();
        return true;
      }
      const size_t n = std::min<size_t>(30, total - *sent);
      const std::string piece(n, 'b');
      *sent += n;
      return sink.write(piece.data(), piece.size());
    });
  });
  s.start();

  struct Case {
    std::string path;
    size_t cap;
    bool stream;
    bool ok;
  };
  const Case cases[] = {
      {"/sized/100", 100, false, true},    {"/sized/101", 100, false, false},
      {"/sized/5000", 100, false, false},  {"/chunked/100", 100, false, true},
      {"/chunked/101", 100, false, false}, {"/chunked/5000", 100, false, false},
      {"/chunked/5000", 100, true, false}, {"/sized/5000", 100, true, false},
      {"/chunked/100", 100, true, true},   {"/sized/0", 0, false, true},
  };
  for (const Case& c : cases) {
    Request req;
    req.url = s.url() + c.path;
    req.max_body_bytes = c.cap;
    size_t streamed = 0;
    if (c.stream) {
      req.on_body = [&](std::string_view piece) {
        streamed += piece.size();
        return true;
      };
    }
    Result<Response> r = send(req);
    const std::string what = c.path + (c.stream ? " streamed" : "");
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << what << ": " << r.error();
      EXPECT_EQ((c.stream ? streamed : r->body.size()), std::stoul(c.path.substr(c.path.rfind('/') + 1)))
          << what;
    } else {
      ASSERT_FALSE(r.ok()) << what;
      EXPECT_EQ(r.error(), "the reply is larger than 100 bytes") << what;
      EXPECT_LE(streamed, c.cap) << what;
    }
  }
}

TEST(Http, StreamsTheBodyInPiecesAndStopsWhenTheReaderSaysSo) {
  std::atomic<int> provided{0};
  HttpServer s;
  s.server().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    auto n = std::make_shared<int>(0);
    res.set_chunked_content_provider("application/x-ndjson",
                                     [n, &provided](size_t, httplib::DataSink& sink) {
                                       if (*n == 5) {
                                         sink.done();
                                         return true;
                                       }
                                       const std::string line =
                                           "{\"i\":" + std::to_string((*n)++) + "}\n";
                                       ++provided;
                                       return sink.write(line.data(), line.size());
                                     });
  });
  s.start();

  std::string whole;
  int pieces = 0;
  Request req;
  req.url = s.url() + "/stream";
  req.on_body = [&](std::string_view piece) {
    whole += piece;
    ++pieces;
    return true;
  };
  Result<Response> r = send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(whole, "{\"i\":0}\n{\"i\":1}\n{\"i\":2}\n{\"i\":3}\n{\"i\":4}\n");
  EXPECT_GE(pieces, 1);

  int calls = 0;
  req.on_body = [&](std::string_view) {
    ++calls;
    return false;
  };
  r = send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_EQ(calls, 1);
}

TEST(Http, ARedirectIsGivenBackNotFollowed) {
  std::atomic<int> target_hits{0};
  HttpServer s;
  s.server().Get("/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/to", 302);
  });
  s.server().Get("/to", [&](const httplib::Request&, httplib::Response& res) {
    ++target_hits;
    res.set_content("moved here", "text/plain");
  });
  s.start();
  Result<Response> r = get(s.url() + "/from", 2000ms, 1024);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(header(*r, "location"), "/to");
  EXPECT_EQ(target_hits.load(), 0);
}

TEST(Http, APeerThatNeverAnswersIsBoundedByTheTimeOut) {
  RawSocket silent(/*listening=*/true);
  const auto start = std::chrono::steady_clock::now();
  Result<Response> r = get(silent.url(), 200ms, 1024);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_LT(took, 5s);
}

TEST(Http, ARefusedConnectionFailsWithCurlsText) {
  RawSocket closed(/*listening=*/false);
  Result<Response> r = get(closed.url(), 2000ms, 1024);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("connect"), std::string::npos) << r.error();
}

TEST(Http, RefusesOtherSchemesAndBrokenHeadersBeforeSending) {
  // An address that libcurl would read with another host than the one written is refused too.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://x", "", "127.0.0.1",
                          "http:///127.0.0.1:1/", "http:/127.0.0.1:1/"}) {
    Result<Response> r = get(url, 200ms, 1024);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "only http:// and https:// addresses can be requested") << url;
  }
  Request req;
  req.url = "http://127.0.0.1:1/";
  req.headers = {{"X-A", "one\r\nX-Injected: two"}};
  Result<Response> r = send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the request header \"X-A\" is not valid");
}

TEST(Http, LoopbackNeverGoesThroughAProxyAndNoProxyRefusesEveryProxy) {
  // The "proxy" is a server of ours: it answers whatever it is asked.
  std::atomic<int> proxied{0};
  HttpServer proxy;
  proxy.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("from the proxy", "text/plain");
  });
  proxy.start();
  HttpServer direct;
  direct.server().Get("/d", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  direct.start();
  testing::ScopedEnv http_proxy("http_proxy", proxy.url());
  testing::ScopedEnv no_proxy_env("no_proxy", "");
  testing::ScopedEnv no_proxy_upper("NO_PROXY", "");

  Result<Response> r = get(direct.url() + "/d", 2000ms, 1024);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "direct");
  EXPECT_EQ(proxied.load(), 0);

  // Another host goes through the proxy of the environment unless the request refuses it.
  Request req;
  req.url = "http://orvela-test.invalid/x";
  req.timeout = 2000ms;
  r = send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "from the proxy");
  EXPECT_EQ(proxied.load(), 1);

  req.no_proxy = true;
  r = send(req);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(proxied.load(), 1);
}

}  // namespace
}  // namespace orvela::http
