#include "local_ai/ollama_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>

#include "base/sha256.h"
#include "servers_fixture.h"
#include "store/config.h"
#include "support/helpers.h"
#include "support/http_server.h"

namespace orvela::local_ai {
namespace {

using testing::eventually;
using testing::HttpServer;
using testing::Progress;

// ---- Model names ---------------------------------------------------------------------------

TEST(ModelNameTest, OnlyNamesOfTheAllowedCharactersNotBeginningWithADashPass) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"llama3.3:8b", true},
      {"qwen3.5:0.8b", true},
      {"hf.co/someone/some-model:Q4_K_M", true},
      {"moondream", true},
      {"a", true},
      {"a-", true},
      {"my_model:latest", true},
      {"", false},
      {"-", false},
      {"-rm", false},
      {"--insecure", false},
      {"llama 3", false},
      {"llama;rm", false},
      {"llama$(id)", false},
      {"llama\n", false},
      {"llama\t", false},
      {"ll\"ama", false},
      {"mod\xC3\xA8le", false},
      {"a@b", false},
      {"a\\b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_model_name(c.name), c.valid) << c.name;
}

// ---- The pull's percentages -----------------------------------------------------------------

TEST(PullProgressTest, PercentagesFollowTheWordsOfEachLine) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<uint32_t> percents;
  };
  const Case cases[] = {
      {{"pulling manifest", "pulling abc", "verifying sha256 digest", "writing manifest", "success"},
       {15, 20, 90, 90, 99}},
      {{"nothing", "still nothing"}, {10, 10}},
      {{"verifying", "pulling again"}, {90, 85}},
      {{"pulling and verifying", "verifying success", "Pulling", "SUCCESS"}, {90, 99, 99, 99}},
  };
  for (const Case& c : cases) {
    PullProgress p;
    std::vector<uint32_t> got;
    for (const std::string& l : c.lines) got.push_back(p.line(l));
    EXPECT_EQ(got, c.percents) << c.lines.front();
  }
}

TEST(PullProgressTest, PullingLinesClimbByFiveAndStopAtEightyFive) {
  PullProgress p;
  std::vector<uint32_t> got;
  for (int i = 0; i < 17; ++i) got.push_back(p.line("pulling layer"));
  EXPECT_EQ(got, (std::vector<uint32_t>{15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85,
                                        85, 85}));
}

// ---- Where Ollama is -------------------------------------------------------------------------

class OllamaTest : public testing::ServersTest {
 protected:
  std::filesystem::path user_program() const { return home() / ".local" / "bin" / "ollama"; }

  // The programs started so far.
  std::vector<std::pair<platform::ProcessId, platform::ProcessSpec>> started() {
    return processes()->started();
  }

  // Waits until at least n programs have been started; the newest one's id.
  platform::ProcessId wait_for_start(size_t n) {
    EXPECT_TRUE(eventually([&] { return started().size() >= n; })) << "program " << n << " not started";
    const auto s = started();
    return s.empty() ? 0 : s.back().first;
  }

  void configure_digest(std::optional<std::string> digest) {
    ASSERT_TRUE(store::update_config([&](store::Config& c) { c.ollama_installer_sha256 = digest; }).ok());
  }
};

TEST_F(OllamaTest, TheProgramIsLookedForInTheSystemPlacesThenInTheUsersOwn) {
  EXPECT_EQ(ollama_exe_path(platform_, servers_), user_program()) << "nothing installed: where this program installs it";
  touch(servers_.settings.ollama_system_programs[1]);
  EXPECT_EQ(ollama_exe_path(platform_, servers_), servers_.settings.ollama_system_programs[1]);
  touch(servers_.settings.ollama_system_programs[0]);
  EXPECT_EQ(ollama_exe_path(platform_, servers_), servers_.settings.ollama_system_programs[0]);

  std::filesystem::remove_all(dir_ / "usr-local-bin");
  std::filesystem::remove_all(dir_ / "usr-bin");
  platform::sim::sim_system(platform_)->set_profile_folder(std::nullopt);
  EXPECT_EQ(ollama_exe_path(platform_, servers_), servers_.settings.ollama_system_programs[0])
      << "no home folder: the first system place, never a place relative to the current folder";
}

// ---- install_ollama ------------------------------------------------------------------------

// Serves the archive at the download path with the given status.
class ArchiveServer {
 public:
  ArchiveServer(std::string body, int status = 200) {
    server_.server().Get(kOllamaArchivePath, [this, body, status](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = status;
      res.set_content(body, "application/octet-stream");
    });
    server_.start();
  }
  std::string url() const { return server_.url(); }
  int requests() const { return requests_.load(); }

 private:
  HttpServer server_;
  std::atomic<int> requests_{0};
};

TEST_F(OllamaTest, AnInstalledOllamaGivesOneDoneEventAndNoDownload) {
  ArchiveServer server("archive");
  settings([&](ServerSettings& s) { s.ollama_download_host = server.url(); });
  touch(user_program());
  EXPECT_TRUE(install_ollama(platform_, servers_, collector()).ok());
  EXPECT_EQ(events(), (std::vector<Progress>{{"done", "Ollama already installed", 100}}));
  EXPECT_EQ(payloads(), (std::vector<std::string>{
                            R"({"message":"Ollama already installed","percent":100,"stage":"done"})"}));
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(started().empty());
}

TEST_F(OllamaTest, WithoutAUsableDigestNothingIsDownloadedOrRun) {
  ArchiveServer server("archive");
  settings([&](ServerSettings& s) { s.ollama_download_host = server.url(); });
  const struct {
    const char* config;  // nullptr: no config.json
    const char* error;
  } cases[] = {
      {nullptr, "no SHA-256 digest of its download is configured"},
      {R"({"worker_url":"","worker_secret":""})", "no SHA-256 digest of its download is configured"},
      {R"({"worker_url":"","worker_secret":"","ollama_installer_sha256":null})",
       "no SHA-256 digest of its download is configured"},
      {R"({"worker_url":"","worker_secret":"","ollama_installer_sha256":"abc"})",
       "is not 64 hexadecimal digits"},
      {R"({"worker_url":"","worker_secret":"","ollama_installer_sha256":"g000000000000000000000000000000000000000000000000000000000000000"})",
       "is not 64 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(data() / "config.json");
    if (c.config) put("config.json", c.config);
    const Status s = install_ollama(platform_, servers_, collector());
    ASSERT_FALSE(s.ok()) << (c.config ? c.config : "none");
    EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
    EXPECT_NE(s.error().find("Ollama was not installed"), std::string::npos) << s.error();
  }
  EXPECT_TRUE(events().empty()) << "no event marks a failure";
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(started().empty());
}

TEST_F(OllamaTest, ADownloadWithTheConfiguredDigestIsUnpackedIntoTheUsersLocalFolder) {
  const std::string archive = "pretend archive \x01\x02\x03 with bytes";
  ArchiveServer server(archive);
  settings([&](ServerSettings& s) { s.ollama_download_host = server.url(); });
  std::string upper = sha256_hex(archive);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  configure_digest(upper);  // either case

  // What the unpacker finds when it starts.
  std::string seen_bytes;
  mode_t file_mode = 0;
  mode_t folder_mode = 0;
  processes()->set_start_listener([&](platform::ProcessId, const platform::ProcessSpec& spec) {
    const std::string file = spec.args.at(1).substr(std::string("--file=").size());
    seen_bytes = fs::read_file(file).value_or("");
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) file_mode = st.st_mode & 0777;
    if (::stat(std::filesystem::path(file).parent_path().c_str(), &st) == 0) folder_mode = st.st_mode & 0777;
  });

  auto done = std::async(std::launch::async, [&] { return install_ollama(platform_, servers_, collector()); });
  const platform::ProcessId pid = wait_for_start(1);
  touch(user_program(), "#!/bin/sh\n");  // what the archive holds
  ASSERT_TRUE(processes()->finish(pid, 0));
  const Status s = done.get();
  ASSERT_TRUE(s.ok()) << s.error();

  EXPECT_EQ(events(), (std::vector<Progress>{{"downloading", "Downloading Ollama\u2026", 10},
                                             {"installing", "Installing Ollama\u2026", 50},
                                             {"done", "Ollama installed!", 100}}));
  const auto spec = started().at(0).second;
  EXPECT_EQ(spec.program, servers_.settings.unpack_program);
  ASSERT_EQ(spec.args.size(), 3u);
  EXPECT_EQ(spec.args[0], "-x");
  EXPECT_EQ(spec.args[2], "--directory=" + (home() / ".local").string());
  const std::filesystem::path file(spec.args[1].substr(std::string("--file=").size()));
  EXPECT_EQ(file.filename(), "ollama-linux-amd64.tgz");
  EXPECT_EQ(file.parent_path().parent_path(), dir_ / "tmp");
  EXPECT_EQ(seen_bytes, archive);
  EXPECT_EQ(file_mode, 0600u);
  EXPECT_EQ(folder_mode, 0700u);
  EXPECT_FALSE(std::filesystem::exists(file.parent_path())) << "the archive is not left behind";
  EXPECT_EQ(started().size(), 1u) << "no other program is run or ended";
}

TEST_F(OllamaTest, ADownloadThatDoesNotMatchIsNeverRun) {
  const std::string archive = "the archive";
  struct Case {
    const char* name;
    int status;
    std::string digest;
    const char* error;
  };
  const Case cases[] = {
      {"another digest", 200, sha256_hex("another archive"), "not the configured one"},
      {"an error page with the right digest", 404, sha256_hex(archive), "HTTP status 404"},
      {"a partial answer", 206, sha256_hex(archive), "HTTP status 206"},
  };
  for (const Case& c : cases) {
    ArchiveServer server(archive, c.status);
    settings([&](ServerSettings& s) { s.ollama_download_host = server.url(); });
    configure_digest(c.digest);
    const Status s = install_ollama(platform_, servers_, collector());
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.error().find(c.error), std::string::npos) << c.name << ": " << s.error();
    EXPECT_EQ(server.requests(), 1) << c.name;
  }
  EXPECT_TRUE(started().empty());
  for (const Progress& p : events()) EXPECT_EQ(p.stage, "downloading");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp")) << "nothing is left in the temporary folder";
  EXPECT_FALSE(std::filesystem::exists(user_program()));
}

TEST_F(OllamaTest, ADownloadThatNeverAnswersEndsWithItsErrorAfterTheDownloadingEvent) {
  testing::SilentListener silent;
  settings([&](ServerSettings& s) {
    s.ollama_download_host = silent.url();
    s.download_timeout = std::chrono::milliseconds(300);
  });
  configure_digest(sha256_hex("x"));
  const auto t0 = std::chrono::steady_clock::now();
  const Status s = install_ollama(platform_, servers_, collector());
  EXPECT_FALSE(s.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(events(), (std::vector<Progress>{{"downloading", "Downloading Ollama\u2026", 10}}));
  EXPECT_TRUE(started().empty());
}

TEST_F(OllamaTest, AnUnpackerThatFailsOrLeavesNoProgramIsAFailureWithoutTheDoneEvent) {
  const std::string archive = "archive";
  ArchiveServer server(archive);
  settings([&](ServerSettings& s) { s.ollama_download_host = server.url(); });
  configure_digest(sha256_hex(archive));

  // Exit code 2.
  auto first = std::async(std::launch::async, [&] { return install_ollama(platform_, servers_, collector()); });
  ASSERT_TRUE(processes()->finish(wait_for_start(1), 2));
  Status s = first.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Ollama's archive could not be unpacked: the unpacker ended with exit code 2");

  // Exit code 0, but no program appears: checked 31 times, 30 seconds apart in all.
  const int64_t before = clock_->mono_ns();
  auto second = std::async(std::launch::async, [&] { return install_ollama(platform_, servers_, collector()); });
  ASSERT_TRUE(processes()->finish(wait_for_start(2), 0));
  s = second.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Ollama was not found at " + user_program().string() + " after installing");
  EXPECT_GE(clock_->mono_ns() - before, int64_t{30} * 1000000000);

  // Not started at all.
  processes()->set_failure("No such file or directory (os error 2)");
  s = install_ollama(platform_, servers_, collector());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No such file or directory (os error 2)");

  for (const Progress& p : events()) EXPECT_NE(p.stage, "done");
}

// ---- pull_ollama_model ---------------------------------------------------------------------

// Ollama's listing, answering with a status.
class ListingServer {
 public:
  explicit ListingServer(int status = 200) {
    server_.server().Get("/api/tags", [this, status](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = status;
      res.set_content(R"({"models":[]})", "application/json");
    });
    server_.start();
  }
  std::string url() const { return server_.url(); }
  int requests() const { return requests_.load(); }

 private:
  HttpServer server_;
  std::atomic<int> requests_{0};
};

TEST_F(OllamaTest, APullReportsEachLineItPrintsAndEndsReady) {
  ListingServer listing(500);  // any answer counts as ready
  servers([&](local_ai::LocalServers& s) { s.ollama_base_url = listing.url(); });
  touch(user_program());

  auto done = std::async(std::launch::async, [&] { return pull_ollama_model(platform_, servers_, "llama3.3:8b", collector()); });
  const platform::ProcessId pid = wait_for_start(2);
  const std::string output =
      "pulling manifest\r\n"
      "pulling 6a0746a1ec1a... 100%\n"
      "bad \xFF line with pulling\n"
      "verifying sha256 digest\n"
      "writing manifest\n"
      "success";  // the last line has no line end
  ASSERT_TRUE(processes()->finish(pid, 0, output));
  const Status s = done.get();
  ASSERT_TRUE(s.ok()) << s.error();

  EXPECT_EQ(events(), (std::vector<Progress>{
                          {"pulling_model", "Downloading llama3.3:8b \u2014 this may take a few minutes\u2026", 10},
                          {"pulling_model", "pulling manifest", 15},
                          {"pulling_model", "pulling 6a0746a1ec1a... 100%", 20},
                          {"pulling_model", "verifying sha256 digest", 90},
                          {"pulling_model", "writing manifest", 90},
                          {"pulling_model", "success", 99},
                          {"model_ready", "llama3.3:8b is ready!", 100},
                      }));
  EXPECT_EQ(listing.requests(), 1);
  const auto s2 = started();
  ASSERT_EQ(s2.size(), 2u);
  EXPECT_EQ(s2[0].second.program, user_program());
  EXPECT_EQ(s2[0].second.args, std::vector<std::string>{"serve"});
  EXPECT_EQ(s2[1].second.program, user_program());
  EXPECT_EQ(s2[1].second.args, (std::vector<std::string>{"pull", "llama3.3:8b"}));
  EXPECT_EQ(s2[1].second.output, platform::ProcessSpec::Output::piped);
  EXPECT_TRUE(processes()->stopped().empty()) << "the server is left running";
  EXPECT_TRUE(processes()->state(s2[0].first)->running);
}

// A processes facility whose one program writes its output while it runs, as the test says.
class GrowingProcesses final : public platform::Processes {
 public:
  Result<platform::ProcessId> start(const platform::ProcessSpec& spec) override {
    std::lock_guard<std::mutex> lock(mu_);
    specs_.push_back(spec);
    return static_cast<platform::ProcessId>(specs_.size());
  }
  Status stop(platform::ProcessId) override { return {}; }
  Found<platform::ProcessState> state(platform::ProcessId pid) override {
    std::lock_guard<std::mutex> lock(mu_);
    platform::ProcessState st;
    st.running = pid != 2 || !ended_;  // the second program is the pull
    if (pid == 2) {
      st.output = output_;
      if (ended_) st.exit_code = 0;
    }
    return st;
  }
  void write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    output_ += text;
  }
  void end() {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
  }
  size_t starts() {
    std::lock_guard<std::mutex> lock(mu_);
    return specs_.size();
  }

 private:
  std::mutex mu_;
  std::vector<platform::ProcessSpec> specs_;
  std::string output_;
  bool ended_ = false;
};

TEST_F(OllamaTest, LinesAreReportedWhileThePullRunsAndALineSplitOverTwoWritesIsOne) {
  touch(user_program());
  auto growing = std::make_shared<GrowingProcesses>();
  platform_.processes = growing;
  platform::install(platform_);
  auto done = std::async(std::launch::async, [&] { return pull_ollama_model(platform_, servers_, "moondream", collector()); });
  ASSERT_TRUE(eventually([&] { return growing->starts() == 2; }));

  growing->write("pulling manifest\npulling ab");
  ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
  EXPECT_EQ(events().back(), (Progress{"pulling_model", "pulling manifest", 15}));
  growing->write("cd 50%\r\n");
  ASSERT_TRUE(eventually([&] { return events().size() == 3; }));
  EXPECT_EQ(events().back(), (Progress{"pulling_model", "pulling abcd 50%", 20}));
  growing->write("\n");  // an empty line is a line too
  ASSERT_TRUE(eventually([&] { return events().size() == 4; }));
  EXPECT_EQ(events().back(), (Progress{"pulling_model", "", 20}));
  growing->end();
  ASSERT_TRUE(done.get().ok());
  EXPECT_EQ(events().size(), 5u);
  EXPECT_EQ(events().back(), (Progress{"model_ready", "moondream is ready!", 100}));
}

TEST_F(OllamaTest, ThePullGoesOnWhenTheServerNeverAnswers) {
  touch(user_program());
  const int64_t before = clock_->mono_ns();
  auto done = std::async(std::launch::async, [&] { return pull_ollama_model(platform_, servers_, "phi4-mini", collector()); });
  const platform::ProcessId pid = wait_for_start(2);
  // Thirty tries, each followed by a two-second pause.
  EXPECT_GE(clock_->mono_ns() - before, int64_t{60} * 1000000000);
  ASSERT_TRUE(processes()->finish(pid, 0, "success\n"));
  ASSERT_TRUE(done.get().ok());
  EXPECT_EQ(events().back(), (Progress{"model_ready", "phi4-mini is ready!", 100}));
}

TEST_F(OllamaTest, AFailedPullIsReportedAsAFailure) {
  touch(user_program());
  servers([](local_ai::LocalServers& s) { s.ollama_base_url = "http://127.0.0.1:9"; });

  auto ended = std::async(std::launch::async, [&] { return pull_ollama_model(platform_, servers_, "moondream", collector()); });
  ASSERT_TRUE(processes()->finish(wait_for_start(2), 1, "pulling manifest\nError: pull model manifest: file does not exist\n"));
  Status s = ended.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "ollama pull ended with exit code 1");
  for (const Progress& p : events()) EXPECT_NE(p.stage, "model_ready");
}

TEST_F(OllamaTest, APullThatCannotStartEndsAfterTheFirstEvent) {
  processes()->set_failure("No such file or directory (os error 2)");
  const Status s = pull_ollama_model(platform_, servers_, "moondream", collector());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Could not run ollama: No such file or directory (os error 2)");
  EXPECT_EQ(events(), (std::vector<Progress>{
                          {"pulling_model", "Downloading moondream \u2014 this may take a few minutes\u2026", 10}}));
}

// On a system without Ollama nothing can start: the pull says so at once, in the system's words,
// without waiting for a server that was never started.
TEST_F(OllamaTest, WithoutOllamaThePullFailsAtOnceWithTheStartFailure) {
  processes()->set_every_program_exists(false);
  const int64_t before = clock_->mono_ns();
  const Status s = pull_ollama_model(platform_, servers_, "moondream", collector());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Could not run ollama: cannot start " + user_program().string() +
                           ": No such file or directory (os error 2)");
  EXPECT_EQ(clock_->mono_ns() - before, 0) << "no pause for a server that was never started";
  EXPECT_TRUE(started().empty());
}

// A server that ends at once (as a second one does when one already runs) is not waited for either.
TEST_F(OllamaTest, AServerThatEndedAtOnceIsNotWaitedFor) {
  processes()->set_every_program_exists(false);
  processes()->set_programs({platform::sim::ProgramSpec{.program = "ollama", .output = "success\n"}});
  servers([](local_ai::LocalServers& s) { s.ollama_base_url = "http://127.0.0.1:9"; });
  const int64_t before = clock_->mono_ns();
  const Status s = pull_ollama_model(platform_, servers_, "moondream", collector());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(clock_->mono_ns() - before, 0);
  EXPECT_EQ(events(), (std::vector<Progress>{
                          {"pulling_model", "Downloading moondream \u2014 this may take a few minutes\u2026", 10},
                          {"pulling_model", "success", 99},
                          {"model_ready", "moondream is ready!", 100}}));
  ASSERT_EQ(started().size(), 2u);
  EXPECT_FALSE(processes()->state(started()[0].first)->running);
}

TEST_F(OllamaTest, ANameThatCouldBeTakenForAnOptionIsRefusedBeforeAnything) {
  for (const char* name : {"--help", "-v", "a b", ""}) {
    const Status s = pull_ollama_model(platform_, servers_, name, collector());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::string("Invalid model name: ") + name);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(started().empty());
}

}  // namespace
}  // namespace orvela::local_ai
