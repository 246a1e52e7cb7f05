// The build's reading of a page's inline scripts and their hash sources.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inline_scripts.h"

namespace orvela::embed {
namespace {

TEST(InlineScripts, FindsTheTextOfScriptElementsWithoutSource) {
  struct Case {
    const char* html;
    std::vector<std::string> scripts;
  };
  const Case cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<script src=\"/x.js\"></script>", {}},
      {"<script type=\"module\" crossorigin src=\"/assets/main.js\"></script>", {}},
      {"<script src=x.js></script><script>\n  t();\n</script>", {"\n  t();\n"}},
      {"<SCRIPT type=\"module\">b</SCRIPT >", {"b"}},
      {"<script SRC='y.js'>z</script>", {}},
      {"<script data-src=\"y.js\">z</script>", {"z"}},
      {"<script data-x=\"a>b\" id='q>r'>c</script>", {"c"}},
      {"<script\tdefer>d</script\n>", {"d"}},
      {"<!-- <script>no</script> --><script>yes</script>", {"yes"}},
      {"<scripts>no</scripts><noscript>x</noscript>", {}},
      {"<script>if (a</b) {}</script>", {"if (a</b) {}"}},
      {"<script>var s = '</scripts>';</script>", {"var s = '</scripts>';"}},
      {"<script></script>", {""}},
      {"<script>one</script><p>text</p><script>two</script>", {"one", "two"}},
      {"<script>never closed", {}},
      {"<script src=\"x.js\"", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(inline_scripts(c.html), c.scripts);
  }
}

TEST(InlineScripts, HashSourcesAreSha256InStandardBase64) {
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(sha256_source("x").size(), 53u);
}

TEST(MimeOf, NamesTheTypesOfThePagesFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},   {".woff2", "font/woff2"},    {".WOFF2", "font/woff2"},
      {".woff", "font/woff"},  {".ttf", "font/ttf"},        {".woff3", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [ext, mime] : cases) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(mime_of(ext), mime);
  }
}

}  // namespace
}  // namespace orvela::embed
