// The packaged context: identity, the window table, the pages' policy, the capability, the update
// settings and the embedded front end with its script hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/updater.h"
#include "inline_scripts.h"
#include "platform/page_assets.h"

namespace orvela::app {
namespace {

// Standard Base64 to bytes; nothing for text that is not Base64.
std::optional<std::string> from_base64(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      if (i + 2 < text.size()) return std::nullopt;
      break;
    }
    const size_t v = kAlphabet.find(text[i]);
    if (v == std::string::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

class ContextTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { context_ = new platform::AppContext(PackagedContext().build_context()); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static const platform::AppContext& context() { return *context_; }
  static const platform::WindowConfig& window(const std::string& label) {
    for (const platform::WindowConfig& w : context_->windows) {
      if (w.label == label) return w;
    }
    ADD_FAILURE() << "no window " << label;
    static const platform::WindowConfig kNone;
    return kNone;
  }

 private:
  static platform::AppContext* context_;
};

platform::AppContext* ContextTest::context_ = nullptr;

// Without pages the context is the same but for the front end and its script hashes.
TEST_F(ContextTest, WithoutPagesOnlyTheFrontEndIsLeftOut) {
  const platform::AppContext c = PackagedContext(/*pages=*/false).build_context();
  EXPECT_FALSE(context().assets.empty());
  EXPECT_FALSE(context().script_hashes.empty());
  EXPECT_TRUE(c.assets.empty());
  EXPECT_TRUE(c.script_hashes.empty());
  EXPECT_TRUE(c.inline_script_hashes.empty());
  EXPECT_EQ(c.package.version, context().package.version);
  ASSERT_EQ(c.windows.size(), context().windows.size());
  for (size_t i = 0; i < c.windows.size(); ++i) {
    EXPECT_EQ(c.windows[i].label, context().windows[i].label);
    EXPECT_EQ(c.windows[i].url, context().windows[i].url);
  }
  ASSERT_TRUE(c.default_window_icon.has_value());
  EXPECT_EQ(c.default_window_icon->rgba, context().default_window_icon->rgba);
  EXPECT_EQ(c.csp, context().csp);
  EXPECT_EQ(c.capability, context().capability);
  EXPECT_EQ(c.updater.endpoints, context().updater.endpoints);
  EXPECT_EQ(c.updater.pubkey, context().updater.pubkey);
}

TEST_F(ContextTest, Identity) {
  EXPECT_EQ(context().package.product_name, "Orvela");
  EXPECT_EQ(context().package.version, "0.1.16");
  // The version the program says it is, is the build's own (CMake's project version, which has
  // the numbers only; a pre-release adds its "-..." after them).
  const std::string& version = context().package.version;
  EXPECT_TRUE(version == ORVELA_PROJECT_VERSION || version.starts_with(ORVELA_PROJECT_VERSION "-"))
      << version << " vs " << ORVELA_PROJECT_VERSION;
  EXPECT_EQ(context().package.identifier, "com.orvela.app");
}

TEST_F(ContextTest, ExactlyTheThreeWindowsInOrder) {
  std::vector<std::string> labels;
  for (const auto& w : context().windows) labels.push_back(w.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "splash", "recorder"}));
}

TEST_F(ContextTest, WindowTable) {
  struct Row {
    std::string label, url, title;
    double width, height;
    std::optional<double> min_width, min_height;
    bool center, resizable, visible, transparent, on_top, skip_taskbar, shadow;
    std::optional<platform::Rgba> background;
  };
  const Row rows[] = {
      {"main", "index.html", "Orvela", 1000, 720, 800, 600, true, true, false, false, false, false,
       true, platform::Rgba{0xF7, 0xF4, 0xED, 0xFF}},
      {"splash", "splash.html", "Orvela", 300, 380, std::nullopt, std::nullopt, true, false, true,
       true, true, true, false, std::nullopt},
      {"recorder", "recorder.html", "", 720, 100, std::nullopt, std::nullopt, false, false, false,
       true, true, true, false, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const platform::WindowConfig& w = window(r.label);
    EXPECT_EQ(w.url, r.url);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.width, r.width);
    EXPECT_EQ(w.height, r.height);
    EXPECT_EQ(w.min_width, r.min_width);
    EXPECT_EQ(w.min_height, r.min_height);
    EXPECT_EQ(w.center, r.center);
    EXPECT_EQ(w.resizable, r.resizable);
    EXPECT_EQ(w.visible, r.visible);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.always_on_top, r.on_top);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(w.shadow, r.shadow);
    EXPECT_EQ(w.background_color, r.background);
    // Shared by the three windows.
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.focus);
    EXPECT_TRUE(w.focusable);
    EXPECT_TRUE(w.maximizable);
    EXPECT_TRUE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_FALSE(w.maximized);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_FALSE(w.always_on_bottom);
    EXPECT_FALSE(w.visible_on_all_workspaces);
    EXPECT_TRUE(w.drag_drop);
    EXPECT_FALSE(w.zoom_hotkeys);
  }
}

TEST_F(ContextTest, ContentSecurityPolicy) {
  const std::string expected =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "data:; connect-src 'self' ipc: http://ipc.localhost; font-src 'self'; object-src 'none'; "
      "base-uri 'self'; frame-ancestors 'none'";
  EXPECT_EQ(context().csp, expected);
  EXPECT_EQ(context().csp.size(), 216u);
}

TEST_F(ContextTest, CapabilityCountsByFacility) {
  const std::map<std::string, size_t> expected = {
      {"app", 8},    {"dialog", 3},   {"event", 4},     {"image", 5},    {"menu", 22},
      {"notification", 16}, {"path", 8}, {"process", 2}, {"resources", 1}, {"tray", 12},
      {"updater", 4}, {"webview", 4}, {"window", 38}};
  std::map<std::string, size_t> counts;
  for (const std::string& entry : context().capability) {
    const size_t bar = entry.find('|');
    ASSERT_NE(bar, std::string::npos) << entry;
    ASSERT_EQ(entry.find('|', bar + 1), std::string::npos) << entry;
    ++counts[entry.substr(0, bar)];
  }
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(context().capability.size(), 127u);
  const std::set<std::string> unique(context().capability.begin(), context().capability.end());
  EXPECT_EQ(unique.size(), 127u) << "no entry twice";
  EXPECT_TRUE(unique.contains("app|shell_version"));
  EXPECT_TRUE(unique.contains("window|internal_toggle_maximize"));
  EXPECT_TRUE(unique.contains("updater|download_and_install"));
  EXPECT_FALSE(unique.contains("fs|read_file"));
  EXPECT_EQ(context().capability, capability());
}

TEST_F(ContextTest, UpdaterSettings) {
  ASSERT_EQ(context().updater.endpoints.size(), 1u);
  const std::string& endpoint = context().updater.endpoints[0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/latest.json"));

  // The key: Base64 (152 characters) of the two-line minisign public-key file, whose second line
  // is Base64 of "Ed", the 8-byte key id (named in the comment, little-endian) and the 32-byte key.
  const std::string& pubkey = context().updater.pubkey;
  EXPECT_EQ(pubkey.size(), 152u);
  const std::optional<std::string> file = from_base64(pubkey);
  ASSERT_TRUE(file);
  const std::string comment = "untrusted comment: minisign public key ";
  ASSERT_EQ(file->rfind(comment, 0), 0u) << *file;
  const size_t newline = file->find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string key_id_hex = file->substr(comment.size(), newline - comment.size());
  ASSERT_EQ(key_id_hex.size(), 16u);
  ASSERT_TRUE(file->ends_with("\n"));
  const std::string line = file->substr(newline + 1, file->size() - newline - 2);
  const std::optional<std::string> key = from_base64(line);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  uint64_t id = 0;
  for (int i = 9; i >= 2; --i) id = (id << 8) | static_cast<unsigned char>((*key)[i]);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
  EXPECT_EQ(key_id_hex, hex);
}

TEST_F(ContextTest, TheUpdaterReadsTheEmbeddedKey) {
  // The key is read before the signature: an empty signature is what it complains about.
  const Status s = verify_minisign(context().updater.pubkey, "", {1, 2, 3});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("malformed signature: ", 0), 0u) << s.error();
}

TEST_F(ContextTest, DefaultWindowIconIsTheApplicationIcon) {
  ASSERT_TRUE(context().default_window_icon);
  EXPECT_EQ(context().default_window_icon->width, 256u);
  EXPECT_EQ(context().default_window_icon->rgba.size(), 256u * 256u * 4u);
}

TEST_F(ContextTest, TheThreePagesAreEmbedded) {
  for (const char* page : {"/index.html", "/splash.html", "/recorder.html"}) {
    SCOPED_TRACE(page);
    auto it = context().assets.find(page);
    ASSERT_NE(it, context().assets.end());
    EXPECT_EQ(it->second.mime, "text/html");
    EXPECT_TRUE(context().inline_script_hashes.contains(page));
    const platform::ServedAsset served = platform::serve_asset(context(), page);
    EXPECT_EQ(served.status, 200);
    EXPECT_NE(served.body.find("<html"), std::string::npos);
  }
}

// The pages' own fonts are embedded and served as fonts (the desktop shell and the test host both
// answer through serve_asset): each family's Latin files, WOFF2 with its type and "nosniff".
TEST_F(ContextTest, ThePagesFontsAreServedAsWoff2) {
  std::map<std::string, int> per_family;
  for (const auto& [path, asset] : context().assets) {
    if (!path.ends_with(".woff2")) continue;
    SCOPED_TRACE(path);
    EXPECT_EQ(asset.mime, "font/woff2");
    const platform::ServedAsset served = platform::serve_asset(context(), path);
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.mime, "font/woff2");
    EXPECT_EQ(served.body.substr(0, 4), "wOF2");
    const bool nosniff = std::any_of(served.headers.begin(), served.headers.end(), [](const auto& h) {
      return h.first == "X-Content-Type-Options" && h.second == "nosniff";
    });
    EXPECT_TRUE(nosniff);
    for (const char* family : {"instrument-sans-latin-", "bricolage-grotesque-latin-", "ibm-plex-mono-latin-"}) {
      if (path.find(family) != std::string::npos) ++per_family[family];
    }
  }
  EXPECT_EQ(per_family["instrument-sans-latin-"], 4);
  EXPECT_EQ(per_family["bricolage-grotesque-latin-"], 2);
  EXPECT_EQ(per_family["ibm-plex-mono-latin-"], 3);
}

// The hashes kept for the policy are those of the files and inline scripts as served.
TEST_F(ContextTest, ScriptHashesAreThoseOfTheServedScripts) {
  std::vector<std::string> computed;
  for (const auto& [path, asset] : context().assets) {
    if (!path.ends_with(".js")) continue;
    EXPECT_EQ(asset.mime, "text/javascript") << path;
    const platform::ServedAsset served = platform::serve_asset(context(), path);
    ASSERT_EQ(served.status, 200) << path;
    computed.push_back(embed::sha256_source(served.body));
  }
  EXPECT_FALSE(computed.empty());
  EXPECT_EQ(computed, context().script_hashes);
  for (const std::string& h : context().script_hashes) EXPECT_EQ(h.size(), 53u) << h;

  for (const auto& [page, hashes] : context().inline_script_hashes) {
    const platform::ServedAsset served = platform::serve_asset(context(), page);
    ASSERT_EQ(served.status, 200) << page;
    std::vector<std::string> inline_hashes;
    for (const std::string& s : embed::inline_scripts(served.body)) {
      inline_hashes.push_back(embed::sha256_source(s));
    }
    EXPECT_EQ(inline_hashes, hashes) << page;
  }
}

}  // namespace
}  // namespace orvela::app
