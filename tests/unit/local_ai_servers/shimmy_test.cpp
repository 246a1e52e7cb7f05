#include "local_ai/shimmy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "local_ai/probe.h"
#include "servers_fixture.h"
#include "support/http_server.h"

namespace orvela::local_ai {
namespace {

using testing::HttpServer;

// A Shimmy stand-in: answers its listing with the statuses given, one per request (the last one
// for every further request).
class FakeShimmy {
 public:
  explicit FakeShimmy(std::vector<int> statuses = {200}) : statuses_(std::move(statuses)) {
    server_.server().Get("/v1/models", [this](const httplib::Request&, httplib::Response& res) {
      const size_t n = requests_++;
      res.status = statuses_[std::min(n, statuses_.size() - 1)];
      res.set_content(R"({"data":[]})", "application/json");
    });
    server_.start();
  }
  uint16_t port() const { return static_cast<uint16_t>(server_.port()); }
  std::string url() const { return server_.url(); }
  size_t requests() const { return requests_.load(); }

 private:
  HttpServer server_;
  std::vector<int> statuses_;
  std::atomic<size_t> requests_{0};
};

class ShimmyTest : public testing::ServersTest {
 protected:
  std::filesystem::path program() const { return dir_ / "app" / "shimmy"; }
  std::filesystem::path model() const {
    return data() / "models" / "qwen2.5-0.5b-instruct-q4_k_m.gguf";
  }
  void install_program() { touch(program(), "#!/bin/sh\n"); }
  void install_model() { touch(model(), "GGUF"); }
  std::string port_text() const { return std::to_string(local_ai::shimmy_port(servers_)); }

  // Shimmy answers at this port of 127.0.0.1.
  void shimmy_at(int port) {
    servers([&](local_ai::LocalServers& s) { s.shimmy_base_url = "http://127.0.0.1:" + std::to_string(port); });
  }

  // Switches the server on and waits for the readiness wait it started, if any.
  void switch_on() {
    ASSERT_TRUE(set_shimmy_enabled(platform_, *shimmy_, servers_, true).ok());
    ASSERT_TRUE(shimmy_->wait_readiness_checks(std::chrono::seconds(30)));
  }

  bool log_has(const std::string& line) {
    for (const std::string& l : log_lines()) {
      if (l == line) return true;
    }
    return false;
  }
};

// ---- Paths ---------------------------------------------------------------------------------

TEST_F(ShimmyTest, ThePathsLieBesideTheProgramAndInTheDataFolder) {
  EXPECT_EQ(shimmy_exe_path(servers_), program());
  EXPECT_EQ(default_model_path(), model());
  EXPECT_EQ(shimmy_disabled_marker(), data() / "shimmy.disabled");
  EXPECT_EQ(shimmy_base_url(servers_), "http://127.0.0.1:" + port_text());
  EXPECT_EQ(shimmy_bind_address(servers_), "127.0.0.1:" + port_text());

  // By default: beside this program's own executable.
  settings([](ServerSettings& s) { s.shimmy_folder.reset(); });
  std::error_code ec;
  const auto own = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  EXPECT_EQ(shimmy_exe_path(servers_), own / "shimmy");
}

TEST_F(ShimmyTest, NoProgramIsTakenFromTheDataFolder) {
  for (const std::filesystem::path& folder : {data(), data() / "bin", data() / "." / "models"}) {
    settings([&](ServerSettings& s) { s.shimmy_folder = folder; });
    EXPECT_EQ(shimmy_exe_path(servers_), std::filesystem::path()) << folder;
    touch(folder / "shimmy");
    install_model();
    switch_on();
    EXPECT_TRUE(processes()->started().empty()) << folder;
  }
  // A folder whose name merely begins like the data folder's is another folder.
  const std::filesystem::path beside = data().string() + "-tools";
  settings([&](ServerSettings& s) { s.shimmy_folder = beside; });
  EXPECT_EQ(shimmy_exe_path(servers_), beside / "shimmy");
}

// ---- The switch ----------------------------------------------------------------------------

TEST_F(ShimmyTest, TheSwitchIsTheAbsenceOfTheMarker) {
  EXPECT_TRUE(get_shimmy_enabled()) << "a fresh data folder: on";
  ASSERT_TRUE(set_shimmy_enabled(platform_, *shimmy_, servers_, false).ok());
  EXPECT_FALSE(get_shimmy_enabled());
  EXPECT_EQ(get("shimmy.disabled"), "disabled");
  struct stat st {};
  ASSERT_EQ(::stat(shimmy_disabled_marker().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(set_shimmy_enabled(platform_, *shimmy_, servers_, false).ok()) << "switching off twice";
  EXPECT_EQ(get("shimmy.disabled"), "disabled");

  switch_on();
  EXPECT_TRUE(get_shimmy_enabled());
  EXPECT_FALSE(has("shimmy.disabled"));
  switch_on();  // no marker to delete: ignored
  EXPECT_TRUE(get_shimmy_enabled());

  // Any entry of that name counts, a folder too.
  std::filesystem::create_directories(data() / "shimmy.disabled");
  EXPECT_FALSE(get_shimmy_enabled());
}

TEST_F(ShimmyTest, SwitchingOnWithoutTheProgramOrTheModelStartsNothing) {
  ASSERT_TRUE(set_shimmy_enabled(platform_, *shimmy_, servers_, false).ok());
  switch_on();
  EXPECT_FALSE(has("shimmy.disabled")) << "the marker is deleted anyway";
  EXPECT_TRUE(log_has("Shimmy not found at " + program().string() + " \u2014 falling back to Ollama"));

  install_program();
  switch_on();
  EXPECT_TRUE(log_has("Model not found at " + model().string() + " \u2014 Shimmy not started"));
  EXPECT_TRUE(processes()->started().empty());
  EXPECT_FALSE(shimmy_->child().has_value());
}

TEST_F(ShimmyTest, SwitchingOnWhileAServerAnswersStartsNoSecond) {
  FakeShimmy fake;
  shimmy_at(fake.port());
  install_program();
  install_model();
  switch_on();
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Shimmy already running on port " + port_text()});
  EXPECT_TRUE(processes()->started().empty());
}

TEST_F(ShimmyTest, SwitchingOnStartsTheServerWithItsArgumentsAndModel) {
  FakeShimmy fake({503, 503, 200});  // answers once it serves: on the third question
  shimmy_at(fake.port());
  install_program();
  install_model();
  switch_on();

  const auto started = processes()->started();
  ASSERT_EQ(started.size(), 1u);
  const platform::ProcessSpec& spec = started[0].second;
  EXPECT_EQ(spec.program, program());
  EXPECT_EQ(spec.args, (std::vector<std::string>{"serve", "--bind", "127.0.0.1:" + port_text()}));
  EXPECT_EQ(spec.env, (std::vector<std::pair<std::string, std::string>>{
                          {"SHIMMY_BASE_GGUF", model().string()}}));
  EXPECT_EQ(spec.output, platform::ProcessSpec::Output::null);
  ASSERT_TRUE(shimmy_->child().has_value());
  EXPECT_EQ(shimmy_->child()->pid, started[0].first);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Starting Shimmy with model " + model().string(),
                                                   "Shimmy ready on port " + port_text()}));
  EXPECT_EQ(fake.requests(), 3u);
}

TEST_F(ShimmyTest, AServerThatNeverAnswersIsReportedAfterThirtyTries) {
  install_program();
  install_model();
  const int64_t before = clock_->mono_ns();
  switch_on();
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Starting Shimmy with model " + model().string(),
                                                   "Shimmy failed to start in 30s"}));
  EXPECT_GE(clock_->mono_ns() - before, int64_t{30} * 1000000000);
  EXPECT_TRUE(processes()->stopped().empty()) << "the wait only reports";
  EXPECT_TRUE(shimmy_->child().has_value());
}

TEST_F(ShimmyTest, ASecondStartReplacesTheRecordWithoutStoppingTheFirst) {
  install_program();
  install_model();
  switch_on();
  switch_on();
  const auto started = processes()->started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(shimmy_->child()->pid, started[1].first);
  EXPECT_TRUE(processes()->stopped().empty());

  // Switching off stops only the recorded one, by its id.
  ASSERT_TRUE(set_shimmy_enabled(platform_, *shimmy_, servers_, false).ok());
  EXPECT_EQ(processes()->stopped(), std::vector<platform::ProcessId>{started[1].first});
  EXPECT_FALSE(processes()->state(started[1].first)->running);
  EXPECT_TRUE(processes()->state(started[0].first)->running);
  EXPECT_EQ(log_lines().back(), "Shimmy stopped");
  EXPECT_FALSE(shimmy_->child().has_value());
}

TEST_F(ShimmyTest, AFailedStartIsALogLineAndRecordsNothing) {
  install_program();
  install_model();
  processes()->set_failure("Permission denied (os error 13)");
  switch_on();
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Starting Shimmy with model " + model().string(),
                                                   "Failed to start Shimmy: Permission denied (os error 13)"}));
  EXPECT_FALSE(shimmy_->child().has_value());
}

TEST_F(ShimmyTest, StoppingPrintsOnlyWhenAChildWasRecorded) {
  ASSERT_TRUE(set_shimmy_enabled(platform_, *shimmy_, servers_, false).ok());
  shimmy_->stop();
  stop_shimmy_for_update(*shimmy_);
  EXPECT_TRUE(log_lines().empty());

  install_program();
  install_model();
  switch_on();
  const platform::ProcessId pid = processes()->started().at(0).first;
  stop_shimmy_for_update(*shimmy_);
  shimmy_->stop();
  EXPECT_EQ(processes()->stopped(), std::vector<platform::ProcessId>{pid});
  EXPECT_EQ(log_lines().back(), "Shimmy stopped");
  size_t stops = 0;
  for (const std::string& l : log_lines()) stops += l == "Shimmy stopped";
  EXPECT_EQ(stops, 1u);
  EXPECT_EQ(processes()->started().size(), 1u) << "nothing is run to end processes by name";
}

TEST_F(ShimmyTest, EachServerObjectStopsOnlyTheChildItRecorded) {
  install_program();
  install_model();
  switch_on();
  const platform::ProcessId pid = processes()->started().at(0).first;
  ShimmyServer other;
  other.stop();
  stop_shimmy_for_update(other);
  EXPECT_TRUE(processes()->stopped().empty());
  EXPECT_TRUE(shimmy_->child().has_value());
  shimmy_->stop();
  EXPECT_EQ(processes()->stopped(), std::vector<platform::ProcessId>{pid});
}

TEST_F(ShimmyTest, AReadinessWaitGoesOnAfterItsServerObjectIsGone) {
  install_program();
  install_model();
  auto own = std::make_unique<ShimmyServer>();
  ASSERT_TRUE(set_shimmy_enabled(platform_, *own, servers_, true).ok());
  own.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!log_has("Shimmy failed to start in 30s") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Starting Shimmy with model " + model().string(),
                                                   "Shimmy failed to start in 30s"}));
}

TEST_F(ShimmyTest, AMarkerThatCannotBeWrittenRefusesAndStopsNothing) {
  install_program();
  install_model();
  switch_on();
  // A folder full of things where the marker would go: the file cannot replace it.
  touch(data() / "shimmy.disabled" / "inside");
  const Status s = set_shimmy_enabled(platform_, *shimmy_, servers_, false);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  EXPECT_TRUE(processes()->stopped().empty());
  EXPECT_TRUE(shimmy_->child().has_value());
}

// ---- check_shimmy --------------------------------------------------------------------------

TEST_F(ShimmyTest, TheStatusNamesBothFilesAndWhetherTheServerCounts) {
  FakeShimmy fake;
  const struct {
    bool program;
    bool model;
    bool answering;
    bool running;
  } cases[] = {
      {false, false, false, false}, {true, false, false, false}, {false, true, false, false},
      {true, true, false, true},    {false, false, true, true},  {true, true, true, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(program());
    std::filesystem::remove(model());
    if (c.program) install_program();
    if (c.model) install_model();
    shimmy_at(c.answering ? fake.port() : testing::closed_port());
    const std::string expected =
        std::string("{\"model_exists\":") + (c.model ? "true" : "false") + ",\"model_path\":" +
        json::to_compact(json::Value(model().string())) + ",\"path\":" +
        json::to_compact(json::Value(program().string())) + ",\"port\":" + port_text() +
        ",\"running\":" + (c.running ? "true" : "false") +
        ",\"shimmy_exists\":" + (c.program ? "true" : "false") + "}";
    EXPECT_EQ(json::to_compact(check_shimmy(servers_)), expected);
  }
}

TEST_F(ShimmyTest, APathThatIsNotUtf8IsShownWithReplacementCharacters) {
  settings([&](ServerSettings& s) { s.shimmy_folder = dir_ / "caf\xE9"; });
  const json::Value status = check_shimmy(servers_);
  EXPECT_EQ(status.as_object().at("path").as_string(), (dir_ / "caf\xEF\xBF\xBD" / "shimmy").string());
}

// ---- probe_url -----------------------------------------------------------------------------

TEST_F(ShimmyTest, AProbeIsTrueOnlyForATwoHundredStatus) {
  HttpServer server;
  server.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("x", "text/plain");
  });
  server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/status/200");
  });
  server.start();
  const struct {
    std::string url;
    bool answer;
  } cases[] = {
      {server.url() + "/status/200", true},
      {server.url() + "/status/204", true},
      {server.url() + "/status/299", true},
      {server.url() + "/status/404", false},
      {server.url() + "/status/503", false},
      {server.url() + "/status/199", false},
      {server.url() + "/status/300", false},
      {server.url() + "/moved", false},  // a redirect is not followed
      {"not a url", false},
      {"", false},
      {"ftp://127.0.0.1/", false},
      {"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe_url(c.url, servers_.settings.probe_timeout), c.answer) << c.url;
    EXPECT_EQ(probe_url_blocking(c.url, servers_.settings.probe_timeout), c.answer) << c.url;
  }
  EXPECT_TRUE(log_lines().empty()) << "a probe logs nothing";
}

TEST_F(ShimmyTest, AProbeOfAListenerThatNeverAnswersEndsAtItsLimit) {
  testing::SilentListener silent;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_url(silent.url() + "/v1/models", servers_.settings.probe_timeout));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvela::local_ai
