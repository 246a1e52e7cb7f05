// The vision model found once, and screen descriptions by Ollama, against stand-in servers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "base/base64.h"
#include "base/fs.h"
#include "base/image/image.h"
#include "base/log.h"
#include "local_ai/vision.h"
#include "model_servers.h"
#include "support/open_watch.h"
#include "support/temp_dir.h"

namespace orvela::local_ai {
namespace {

using testing::Answer;
using testing::ClosedPort;
using testing::FakeModelServer;
using testing::OpenWatch;
using testing::SilentListener;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

using orvela::testing::LogCapture;

TEST(PickVisionModel, ThePreferenceOrderDecidesAndThePreferenceNameIsKept) {
  using Names = std::vector<std::string>;
  const struct {
    Names listed;
    std::optional<std::string> picked;
  } cases[] = {
      {{"llava:13b", "moondream:latest"}, "moondream"},
      {{"llava:7b-v1.6-q4"}, "llava:7b"},
      {{"llava:13b", "llava:7b"}, "llava:7b"},
      {{"bakllava-extra"}, "llava"},
      {{"qwen", "llava:13b-q8"}, "llava:13b"},
      {{"LLaVA:7b", "Moondream"}, std::nullopt},
      {{"qwen2.5", "phi3", ""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_vision_model(c.listed), c.picked) << ::testing::PrintToString(c.listed);
  }
}

class VisionTest : public ::testing::Test {
 protected:
  // Shimmy is not running; Ollama is the stand-in.
  LocalServers servers() const {
    LocalServers s;
    s.shimmy_base_url = no_shimmy_.url();
    s.ollama_base_url = ollama_.url();
    s.describe_timeout = std::chrono::milliseconds(2000);
    return s;
  }
  void ollama_lists(const std::string& names_json) {
    ollama_.answer_json("/api/tags", R"({"models":)" + names_json + "}");
  }

  ClosedPort no_shimmy_;
  FakeModelServer ollama_;
  LogCapture log_;
};

TEST_F(VisionTest, DetectionNamesThePreferredModelOnce) {
  ollama_lists(R"([{"name":"llava:13b"},{"name":"moondream:latest"}])");
  EXPECT_EQ(detect_vision_model(servers()), "moondream");
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Vision model cached: moondream"});
}

TEST_F(VisionTest, DetectionWithoutAMatchOrAListSaysNothing) {
  ollama_lists(R"([{"name":"Llava:7b"},{"name":"qwen"}])");
  EXPECT_EQ(detect_vision_model(servers()), std::nullopt);
  ollama_.answer_json("/api/tags", "not json");
  EXPECT_EQ(detect_vision_model(servers()), std::nullopt);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(VisionTest, TheFirstAnswerIsKeptWhateverTheServersSayLater) {
  VisionModelOnce once;
  auto detect = [this] { return detect_vision_model(servers()); };
  ollama_lists(R"([{"name":"llava:7b"}])");
  EXPECT_EQ(once.get(detect), "llava:7b");
  ollama_lists(R"([{"name":"moondream"}])");
  EXPECT_EQ(once.get(detect), "llava:7b");
  EXPECT_EQ(ollama_.count("/api/tags"), 1u);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Vision model cached: llava:7b"});
}

TEST_F(VisionTest, NoServerAtTheFirstUseMeansNoModelForGood) {
  VisionModelOnce once;
  LocalServers nothing;
  ClosedPort closed;
  nothing.shimmy_base_url = closed.url();
  nothing.ollama_base_url = closed.url();
  EXPECT_EQ(once.get([&] { return detect_vision_model(nothing); }), std::nullopt);
  ollama_lists(R"([{"name":"moondream"}])");  // "Ollama starts a second later"
  EXPECT_EQ(once.get([this] { return detect_vision_model(servers()); }), std::nullopt);
  EXPECT_EQ(ollama_.count("/api/tags"), 0u);
}

TEST(VisionModelOnceTest, ConcurrentFirstCallersShareOneDetection) {
  VisionModelOnce once;
  std::atomic<int> detections{0};
  std::vector<std::optional<std::string>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      got[i] = once.get([&]() -> std::optional<std::string> {
        ++detections;
        return "llava";
      });
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(detections.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, "llava");
}

// ---- Descriptions ------------------------------------------------------------------------------

class DescribeTest : public VisionTest {
 protected:
  void SetUp() override {
    image_ = dir_.path() / "frame_0001.jpg";
    jpeg_ = small_jpeg();
    ASSERT_TRUE(fs::write_file_atomic(image_, jpeg_).ok());
  }

  static std::string small_jpeg() {
    const auto jpeg = image::encode_jpeg(image::Image::blank(16, 8), 75);
    EXPECT_TRUE(jpeg.ok());
    return std::string(jpeg->begin(), jpeg->end());
  }

  // Bytes whose Base64 text holds "+", "/" and "=" fill.
  static constexpr std::string_view kImage{"\xff\xd8\xff\xe0\x00\x10JFIF\x00\xfb\xef\xbe\xff\xff", 16};

  TempDir dir_;
  std::filesystem::path image_;
  std::string jpeg_;
};

TEST_F(DescribeTest, SendsTheImageInStandardBase64WithThePromptAndReadsTheResponse) {
  ollama_.answer_json("/api/generate", R"({"model":"llava","response":"A Save button.","done":true})");
  EXPECT_EQ(describe_screen(image_, "llava:7b", servers()), "A Save button.");

  const std::vector<testing::SeenRequest> seen = ollama_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/generate");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].body, describe_request_body(jpeg_, "llava:7b"));
  EXPECT_EQ(base64_encode(kImage), "/9j/4AAQSkZJRgD7777//w==");
  EXPECT_EQ(describe_request_body(kImage, "llava:7b"),
            R"({"images":["/9j/4AAQSkZJRgD7777//w=="],"model":"llava:7b","prompt":"Describe what UI elements are )"
            R"(visible on this screen. Focus on buttons, menus, input fields, and clickable elements. Be )"
            R"(brief and specific.","stream":false})");
  EXPECT_EQ(std::string(kDescribePrompt).size(), 139u);
}

TEST_F(DescribeTest, TheAnswerIsTheResponseTextOrNothing) {
  const struct {
    int status;
    const char* body;
    std::optional<std::string> answer;
  } cases[] = {
      {200, R"({"response":""})", ""},
      {200, R"({"response":"  two lines\n  "})", "  two lines\n  "},
      {500, R"({"response":"status is not looked at"})", "status is not looked at"},
      {404, R"({"error":"model 'llava' not found"})", std::nullopt},
      {200, R"({"response":5})", std::nullopt},
      {200, R"({"response":null})", std::nullopt},
      {200, R"(["response"])", std::nullopt},
      {200, "A button", std::nullopt},
      {200, "", std::nullopt},
  };
  for (const auto& c : cases) {
    ollama_.answer_json("/api/generate", c.body, c.status);
    EXPECT_EQ(describe_screen(image_, "llava", servers()), c.answer) << c.body;
  }
}

TEST_F(DescribeTest, AFileThatCannotBeReadSendsNothing) {
  ollama_.answer_json("/api/generate", R"({"response":"x"})");
  const std::filesystem::path too_big = dir_.path() / "huge.jpg";
  ASSERT_TRUE(fs::write_file_atomic(too_big, "x").ok());
  std::filesystem::resize_file(too_big, kDescribeImageCap + 1);  // sparse: takes no disk space
  for (const std::filesystem::path& p : {dir_.path() / "missing.jpg", dir_.path(), too_big}) {
    EXPECT_EQ(describe_screen(p, "llava", servers()), std::nullopt) << p;
  }
  EXPECT_TRUE(ollama_.requests().empty());
}

TEST_F(DescribeTest, OnlyARegularJpegFileIsSentNeverWhatALinkPointsTo) {
  ollama_.answer_json("/api/generate", R"({"response":"x"})");
  TempDir outside;
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n";
  ASSERT_TRUE(fs::write_file_atomic(outside / "id_ed25519", key).ok());
  ASSERT_TRUE(fs::write_file_atomic(outside / "photo.jpg", jpeg_).ok());
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"link to a key", [&](const auto& p) { std::filesystem::create_symlink(outside / "id_ed25519", p); }},
      {"link to a JPEG", [&](const auto& p) { std::filesystem::create_symlink(outside / "photo.jpg", p); }},
      {"link to a frame", [&](const auto& p) { std::filesystem::create_symlink(image_, p); }},
      {"pipe", [&](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"key bytes", [&](const auto& p) { ASSERT_TRUE(fs::write_file_atomic(p, key).ok()); }},
      {"JPEG start only", [&](const auto& p) { ASSERT_TRUE(fs::write_file_atomic(p, kImage).ok()); }},
      {"JPEG cut short", [&](const auto& p) { ASSERT_TRUE(fs::write_file_atomic(p, jpeg_.substr(0, 12)).ok()); }},
      {"empty", [&](const auto& p) { ASSERT_TRUE(fs::write_file_atomic(p, "").ok()); }},
  };
  const OpenWatch key_watch(outside / "id_ed25519");
  const OpenWatch photo_watch(outside / "photo.jpg");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path p = dir_.path() / ("frame_" + std::to_string(100 + n++) + ".jpg");
    c.make(p);
    EXPECT_EQ(describe_screen(p, "llava", servers()), std::nullopt);
  }
  EXPECT_TRUE(ollama_.requests().empty());
  EXPECT_FALSE(key_watch.touched());
  EXPECT_FALSE(photo_watch.touched());
  // A hard link is a regular file of the folder: it is read and sent.
  ASSERT_EQ(::link((outside / "photo.jpg").c_str(), (dir_.path() / "frame_0200.jpg").c_str()), 0);
  EXPECT_EQ(describe_screen(dir_.path() / "frame_0200.jpg", "llava", servers()), "x");
  ASSERT_EQ(ollama_.requests().size(), 1u);
  EXPECT_EQ(ollama_.requests()[0].body, describe_request_body(jpeg_, "llava"));
}

TEST_F(DescribeTest, NoServerGivesNothing) {
  LocalServers s = servers();
  ClosedPort closed;
  s.ollama_base_url = closed.url();
  EXPECT_EQ(describe_screen(image_, "llava", s), std::nullopt);
}

TEST_F(DescribeTest, AServerThatNeverAnswersIsGivenUpAtTheLimit) {
  SilentListener silent;
  LocalServers s = servers();
  s.ollama_base_url = silent.url();
  s.describe_timeout = std::chrono::milliseconds(150);
  const auto start = Clock::now();
  EXPECT_EQ(describe_screen(image_, "llava", s), std::nullopt);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, s.describe_timeout);
  EXPECT_LT(took, std::chrono::milliseconds(2000));

  Answer held;  // a server that reads the request and then keeps the client waiting
  held.hold = true;
  ollama_.answer("/api/generate", held);
  s = servers();
  s.describe_timeout = std::chrono::milliseconds(150);
  EXPECT_EQ(describe_screen(image_, "llava", s), std::nullopt);
}

TEST_F(DescribeTest, OnlyAServerThatDoesNotAnswerInTimeCountsAsTimedOut) {
  ollama_.answer_json("/api/generate", R"({"response":"A Save button."})");
  const ScreenDescription answered = describe_screen_outcome(image_, "llava", servers());
  EXPECT_EQ(answered.text, "A Save button.");
  EXPECT_FALSE(answered.timed_out);

  SilentListener silent;
  ClosedPort closed;
  Answer held;
  held.hold = true;
  // A short limit where the server keeps the client waiting; a long one where it answers, so
  // that a loaded machine cannot make a slow answer look like a stalled server.
  const struct {
    const char* name;
    std::string base_url;
    bool hold;
    std::chrono::milliseconds limit;
    bool timed_out;
  } cases[] = {
      {"accepts and never answers", silent.url(), false, std::chrono::milliseconds(150), true},
      {"refuses the connection", closed.url(), false, std::chrono::milliseconds(10000), false},
      {"answers with no text", ollama_.url(), false, std::chrono::milliseconds(10000), false},
      {"reads the request and keeps the client waiting", ollama_.url(), true, std::chrono::milliseconds(150),
       true},
  };
  for (const auto& c : cases) {
    if (c.hold) {
      ollama_.answer("/api/generate", held);
    } else {
      ollama_.answer_json("/api/generate", R"({"error":"model not found"})", 404);
    }
    LocalServers s = servers();
    s.ollama_base_url = c.base_url;
    s.describe_timeout = c.limit;
    const ScreenDescription got = describe_screen_outcome(image_, "llava", s);
    EXPECT_EQ(got.text, std::nullopt) << c.name;
    EXPECT_EQ(got.timed_out, c.timed_out) << c.name;
  }
}

TEST_F(DescribeTest, AnAnswerOverOneMebibyteIsNotHeld) {
  ollama_.answer_json("/api/generate", R"({"response":")" + std::string(kDescriptionReplyCap, 'x') + "\"}");
  EXPECT_EQ(describe_screen(image_, "llava", servers()), std::nullopt);
  ollama_.answer_json("/api/generate", R"({"response":")" + std::string(kDescriptionReplyCap - 20, 'x') + "\"}");
  EXPECT_EQ(describe_screen(image_, "llava", servers()), std::string(kDescriptionReplyCap - 20, 'x'));
}

TEST_F(DescribeTest, FollowsNoRedirect) {
  FakeModelServer elsewhere;
  elsewhere.answer_json("/api/generate", R"({"response":"moved"})");
  Answer moved;
  moved.status = 307;
  moved.headers = {{"Location", elsewhere.url() + "/api/generate"}};
  moved.body = "{}";
  ollama_.answer("/api/generate", moved);
  EXPECT_EQ(describe_screen(image_, "llava", servers()), std::nullopt);
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace orvela::local_ai
