// Programs of the simulated system through the headless driver: a call that starts a program the
// system does not have answers with the start failure, and one whose program the scene declares
// answers as that program ended.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "driver_process.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kPullStarted =
    "{\"event\":\"ollama_progress\",\"payload\":{\"message\":\"Downloading moondream \u2014 this may take a few "
    "minutes\u2026\",\"percent\":10,\"stage\":\"pulling_model\"}}";

TEST(OrvelaIpcPrograms, APullAnswersWithTheStartFailureWithoutOllamaAndAsFinishedWithIt) {
  TempDir home;
  TempDir logs;
  DriverProcess d(home.path(), logs.path() / "stderr");
  const auto limit = std::chrono::seconds(20);

  // No Ollama on the system: the pull's start fails as the system says it.
  Lines out = d.call(R"({"cmd":"pull_ollama_model","args":{"model":"moondream"}})", limit);
  ASSERT_EQ(out.size(), 2u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], kPullStarted);
  static const std::regex kStartFailure(
      R"re(\{"err":"Could not run ollama: cannot start /[^"]*/ollama: No such file or directory \(os error 2\)"\})re");
  EXPECT_TRUE(std::regex_match(out[1], kStartFailure)) << out[1];
  EXPECT_EQ(d.call(R"({"sim":"launches"})"), Lines{R"({"ok":[]})"});

  // Ollama declared: its server ends at once, the pull ends with exit code 0 after its lines.
  EXPECT_EQ(d.call(R"({"sim":"load_scene","args":{"programs":[{"program":"ollama","exit_code":0,)"
                   R"("output":"pulling manifest\nverifying sha256 digest\nsuccess\n"}]}})"),
            Lines{R"({"ok":[]})"});
  out = d.call(R"({"cmd":"pull_ollama_model","args":{"model":"moondream"}})", limit);
  EXPECT_EQ(out, (Lines{
                     kPullStarted,
                     R"({"event":"ollama_progress","payload":{"message":"pulling manifest","percent":15,"stage":"pulling_model"}})",
                     R"({"event":"ollama_progress","payload":{"message":"verifying sha256 digest","percent":90,"stage":"pulling_model"}})",
                     R"({"event":"ollama_progress","payload":{"message":"success","percent":99,"stage":"pulling_model"}})",
                     R"({"event":"ollama_progress","payload":{"message":"moondream is ready!","percent":100,"stage":"model_ready"}})",
                     R"({"ok":null})",
                 }));
  const Lines launches = d.call(R"({"sim":"launches"})");
  ASSERT_EQ(launches.size(), 1u);
  static const std::regex kLaunches(
      R"re(\{"ok":\[\{"args":\["serve"\],"pid":2000,"program":"(/[^"]*/ollama)","windows":\[\]\},)re"
      R"re(\{"args":\["pull","moondream"\],"pid":2001,"program":"\1","windows":\[\]\}\]\})re");
  EXPECT_TRUE(std::regex_match(launches[0], kLaunches)) << launches[0];

  d.close_input();
  const int status = d.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvela::testing
