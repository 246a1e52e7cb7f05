// The recording analysis as the application wires it: frames described by the vision model that
// the local servers offer, found once for the run and shared with the replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "base/base64.h"
#include "local_ai/servers.h"
#include "local_ai/vision.h"
#include "model_servers.h"
#include "recording/analysis.h"
#include "recording/frames.h"
#include "support/temp_dir.h"
#include "unit/analysis/analysis_support.h"

namespace orvela::local_ai {
namespace {

class WiredAnalysisTest : public orvela::testing::SessionTest {
 protected:
  void SetUp() override {
    orvela::testing::SessionTest::SetUp();
    servers_.shimmy_base_url = no_shimmy_.url();
    servers_.ollama_base_url = ollama_.url();
  }

  // A state as the application makes it, with nothing running.
  static std::shared_ptr<app::AppState> new_state() {
    return app::make_app_state(recording::make_recorder_state(),
                               make_shared_guarded<std::optional<patterns::LastPatternMatch>>());
  }

  orvela::testing::ClosedPort no_shimmy_;
  orvela::testing::FakeModelServer ollama_;
  LocalServers servers_;
};

TEST_F(WiredAnalysisTest, FramesAreDescribedByTheModelFoundOnceForTheRun) {
  ollama_.answer_json("/api/tags", R"({"models":[{"name":"qwen"},{"name":"llava:7b-v1.6"}]})");
  ollama_.answer_json("/api/generate", R"({"response":"A Save button"})");
  write("frame_0001.jpg", orvela::testing::frame_jpeg(1));
  write("frame_0002.jpg", orvela::testing::frame_jpeg(2));
  // A frame that is a link to a private file: it is never sent anywhere.
  orvela::testing::TempDir outside;
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n";
  ASSERT_TRUE(fs::write_file_atomic(outside / "id_ed25519", key).ok());
  std::filesystem::create_symlink(outside / "id_ed25519", session_ / "frame_0003.jpg");
  write_events({R"({"type":"Key","key":"a","ts":1000})"});

  const std::shared_ptr<app::AppState> state = new_state();
  state->local_servers = servers_;
  const recording::Services services = app::recording_services({}, *state);
  recording::analyze_session(session_, std::nullopt, 1741944600000, services.analysis);

  EXPECT_EQ(read("frame_0001_desc.txt"), "A Save button");
  EXPECT_EQ(read("frame_0002_desc.txt"), "A Save button");
  std::vector<std::string> generate_bodies;
  for (const orvela::testing::SeenRequest& r : ollama_.requests()) {
    if (r.path == "/api/generate") generate_bodies.push_back(r.body);
  }
  ASSERT_EQ(generate_bodies.size(), 2u);
  EXPECT_FALSE(exists("frame_0003_desc.txt"));
  for (const std::string& body : generate_bodies) EXPECT_EQ(body.find(base64_encode(key)), std::string::npos);
  EXPECT_EQ(generate_bodies[0], describe_request_body(read("frame_0001.jpg"), "llava:7b"));
  EXPECT_EQ(generate_bodies[1], describe_request_body(read("frame_0002.jpg"), "llava:7b"));
  EXPECT_NE(generate_bodies[0].find(base64_encode(read("frame_0001.jpg"))), std::string::npos);

  // The model stays what the first use found, whatever the servers offer later; the run's other
  // services ask the same.
  ollama_.answer_json("/api/tags", R"({"models":[{"name":"moondream"}]})");
  EXPECT_EQ(services.analysis.vision_model(), "llava:7b");
  EXPECT_EQ(app::recording_services({}, *state).analysis.vision_model(), "llava:7b");
  EXPECT_EQ(cached_vision_model(*state->vision_model, servers_), "llava:7b");
  EXPECT_EQ(ollama_.count("/api/tags"), 1u);
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Vision model cached: llava:7b"), 1);

  // Another run finds its model afresh.
  const std::shared_ptr<app::AppState> next = new_state();
  next->local_servers = servers_;
  EXPECT_EQ(app::recording_services({}, *next).analysis.vision_model(), "moondream");
  EXPECT_EQ(ollama_.count("/api/tags"), 2u);
}

TEST_F(WiredAnalysisTest, AServerThatNeverAnswersIsAskedOnceAndTheAnalysisGoesOn) {
  LocalServers s = servers_;
  // Long enough for the request to be sent whole on a busy machine; the server then never answers.
  s.describe_timeout = std::chrono::milliseconds(1000);
  orvela::testing::Answer held;  // reads the request and keeps the client waiting
  held.hold = true;
  ollama_.answer("/api/generate", held);
  for (int n = 1; n <= 5; ++n) write(recording::frame_file_name(n), orvela::testing::frame_jpeg(n));
  write_events({R"({"type":"Key","key":"a","ts":1000})"});

  const std::shared_ptr<app::AppState> state = new_state();
  state->local_servers = s;
  recording::Services services = app::recording_services({}, *state);
  // The model is named here.
  services.analysis.vision_model = [] { return std::optional<std::string>("llava:7b"); };
  recording::analyze_session(session_, std::nullopt, 1741944600000, services.analysis);

  EXPECT_TRUE(ollama_.wait_for_count("/api/generate", 1, std::chrono::seconds(5)));
  EXPECT_EQ(ollama_.count("/api/generate"), 1u);
  EXPECT_FALSE(std::filesystem::exists(session_ / "frame_0001_desc.txt"));
  EXPECT_FALSE(std::filesystem::is_empty(data() / "patterns"));  // the pattern pass still ran
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Frame descriptions stopped: the vision model did not answer in time"),
            1);
  ollama_.release();
}

}  // namespace
}  // namespace orvela::local_ai
