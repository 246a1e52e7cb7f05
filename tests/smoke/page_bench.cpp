#include "page_bench.h"

#include <algorithm>
#include <cstdio>

#include "base/json/value.h"

namespace orvela::platform::linux_backend {

void run_page_bench(const GtkShellOptions::PageScriptRunner& run_script, const std::string& command,
                    int calls, std::function<void(bool ok, const std::string& line)> done) {
  const int n = std::max(1, calls);
  const std::string body =
      "const h = window.webkit.messageHandlers.orvela;"
      "const msg = JSON.stringify({cmd: " + json::to_compact(json::Value(command)) + ", args: {}});"
      "const n = " + std::to_string(n) + "; const t = [];"
      "let last = ''; const start = performance.now();"
      "for (let i = 0; i < n; i++) { const s = performance.now();"
      "  last = await h.postMessage(msg); t.push(performance.now() - s); }"
      "const mean = (performance.now() - start) / n;"
      "t.sort((a, b) => a - b);"
      "return {mean: mean, p50: t[Math.floor(n * 0.5)], p90: t[Math.floor(n * 0.9)],"
      " max: t[n - 1], last: String(last)};";
  run_script("main", body, [command, n, done = std::move(done)](Result<std::string> r) {
    if (!r.ok()) {
      done(false, "bench " + command + " failed: " + r.error());
      return;
    }
    Result<json::Value> v = json::parse(r.value());
    auto num = [&](const char* key) {
      const json::Value* x = v.ok() ? v.value().find(key) : nullptr;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.3f", x && x->is_number() ? x->as_double() : -1.0);
      return std::string(buf);
    };
    const json::Value* last = v.ok() ? v.value().find("last") : nullptr;
    // Pages see time in steps of about a millisecond: the mean of the whole run is the finer
    // figure.
    done(true, "bench " + command + " x" + std::to_string(n) + ": mean " + num("mean") + " ms, p50 " +
                   num("p50") + " ms, p90 " + num("p90") + " ms, max " + num("max") +
                   " ms; last reply " + (last && last->is_string() ? last->as_string() : "?"));
  });
}

}  // namespace orvela::platform::linux_backend
