#include "local_ai/system_specs.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "local_ai/commands.h"
#include "servers_fixture.h"
#include "store/config.h"
#include "support/helpers.h"

namespace orvela::local_ai {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

// ---- The advice ----------------------------------------------------------------------------

TEST(ModelAdviceTest, TheRowIsChosenByTheExactByteBounds) {
  const struct {
    uint64_t memory;
    const char* model;
    const char* reason;
    const char* vision;
  } cases[] = {
      {0, "qwen3.5:0.8b", "Lightweight \u2014 works on any PC", "moondream"},
      {8 * kGiB - 1, "qwen3.5:0.8b", "Lightweight \u2014 works on any PC", "moondream"},
      {8 * kGiB, "phi4-mini", "Good for 8GB RAM", "llava:7b"},
      {16 * kGiB - 1, "phi4-mini", "Good for 8GB RAM", "llava:7b"},
      {static_cast<uint64_t>(15.9 * static_cast<double>(kGiB)), "phi4-mini", "Good for 8GB RAM", "llava:7b"},
      {16 * kGiB, "llama3.3:8b", "Best balance for 16GB RAM", "llava:7b"},
      {32 * kGiB - 1, "llama3.3:8b", "Best balance for 16GB RAM", "llava:7b"},
      {32 * kGiB, "llama3.3:70b", "Most powerful \u2014 great for 32GB+ RAM", "llava:13b"},
      {UINT64_MAX, "llama3.3:70b", "Most powerful \u2014 great for 32GB+ RAM", "llava:13b"},
  };
  for (const auto& c : cases) {
    const ModelAdvice a = model_advice(c.memory);
    EXPECT_STREQ(a.recommended_model, c.model) << c.memory;
    EXPECT_STREQ(a.recommended_reason, c.reason) << c.memory;
    EXPECT_STREQ(a.vision_model, c.vision) << c.memory;
  }
}

TEST(ModelAdviceTest, TheSpecsNameLinuxAndWholeGibibytesInSortedKeyOrder) {
  EXPECT_EQ(json::to_compact(system_specs(17179869184ull, 120 * kGiB + kGiB / 5)),
            R"({"disk_gb":120,"os":"linux","ram_gb":16,"recommended_model":"llama3.3:8b",)"
            R"("recommended_reason":"Best balance for 16GB RAM","vision_model":"llava:7b"})");
  EXPECT_EQ(json::to_compact(system_specs(17179869183ull, kGiB - 1)),
            R"({"disk_gb":0,"os":"linux","ram_gb":15,"recommended_model":"phi4-mini",)"
            R"("recommended_reason":"Good for 8GB RAM","vision_model":"llava:7b"})");
}

class SetupTest : public testing::ServersTest {
 protected:
  uint64_t data_folder_free_gib() {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(data().c_str(), &st), 0);
    return static_cast<uint64_t>(st.f_bfree) * st.f_frsize / kGiB;
  }
};

TEST_F(SetupTest, TheMachinesFiguresComeFromTheSystemAndTheDataFoldersFileSystem) {
  auto system = platform::sim::sim_system(platform_);
  system->set_total_memory_bytes(uint64_t{32} << 30);
  json::Value specs = get_system_specs(platform_);
  const json::Object& o = specs.as_object();
  EXPECT_EQ(o.at("ram_gb").as_u64(), 32u);
  EXPECT_EQ(o.at("recommended_model").as_string(), "llama3.3:70b");
  EXPECT_EQ(o.at("os").as_string(), "linux");
  const uint64_t disk = o.at("disk_gb").as_u64();
  const uint64_t now = data_folder_free_gib();
  EXPECT_LE(disk > now ? disk - now : now - disk, 1u);

  // Memory that cannot be read counts as 0.
  system->set_total_memory_bytes(std::nullopt);
  specs = get_system_specs(platform_);
  EXPECT_EQ(specs.as_object().at("ram_gb").as_u64(), 0u);
  EXPECT_EQ(specs.as_object().at("recommended_model").as_string(), "qwen3.5:0.8b");
}

// ---- Setup status --------------------------------------------------------------------------

TEST_F(SetupTest, SetupCountsAsCompleteByShimmyAndModelThenTheFlagThenOllama) {
  const struct {
    bool model;
    bool shimmy;
    const char* config;  // nullptr: no config.json
    bool ollama;
    bool complete;
  } cases[] = {
      {false, false, nullptr, false, false},
      {true, true, nullptr, false, true},
      {true, false, nullptr, false, false},
      {false, true, nullptr, false, false},
      {false, true, nullptr, true, true},
      {false, false, R"({"worker_url":"","worker_secret":"","setup_complete":true})", false, true},
      {false, false, R"({"worker_url":"","worker_secret":"","setup_complete":false})", false, false},
      {false, false, R"({"worker_url":"","worker_secret":"","setup_complete":null})", false, false},
      {false, false, R"({"worker_url":"","setup_complete":true})", false, false},  // invalid
      {false, false, "not json", true, true},
  };
  const auto program = dir_ / "app" / "shimmy";
  const auto model = data() / "models" / "qwen2.5-0.5b-instruct-q4_k_m.gguf";
  const auto ollama = home() / ".local" / "bin" / "ollama";
  for (const auto& c : cases) {
    for (const auto& p : {program, model, ollama, data() / "config.json"}) std::filesystem::remove(p);
    if (c.model) touch(model);
    if (c.shimmy) touch(program);
    if (c.ollama) touch(ollama);
    if (c.config) put("config.json", c.config);
    EXPECT_EQ(is_setup_complete(platform_, servers_), c.complete)
        << c.model << c.shimmy << (c.config ? c.config : "none") << c.ollama;
  }
}

TEST_F(SetupTest, MarkingCreatesTheConfigWhenMissing) {
  ASSERT_TRUE(mark_setup_complete().ok());
  EXPECT_EQ(get("config.json"),
            "{\n  \"worker_url\": \"\",\n  \"worker_secret\": \"\",\n  \"install_id\": null,\n"
            "  \"analytics_enabled\": null,\n  \"ai_connections\": null,\n  \"setup_complete\": true\n}");
  EXPECT_TRUE(is_setup_complete(platform_, servers_));
}

TEST_F(SetupTest, MarkingKeepsEveryOtherFieldAndSetsAsideAnUnreadableFile) {
  put("config.json",
      R"({"worker_url":"u","worker_secret":"s","install_id":"qx-1","analytics_enabled":false,)"
      R"("ai_connections":[],"setup_complete":null,"ollama_installer_sha256":"ab"})");
  ASSERT_TRUE(mark_setup_complete().ok());
  const store::Config c = *store::read_config();
  EXPECT_EQ(c.worker_url, "u");
  EXPECT_EQ(c.worker_secret, "s");
  EXPECT_EQ(c.install_id, "qx-1");
  EXPECT_EQ(c.analytics_enabled, false);
  EXPECT_TRUE(c.ai_connections && c.ai_connections->empty());
  EXPECT_EQ(c.setup_complete, true);
  EXPECT_EQ(c.ollama_installer_sha256, "ab");

  put("config.json", R"({"worker_url":""})");
  ASSERT_TRUE(mark_setup_complete().ok());
  EXPECT_EQ(testing::aside_files(data(), "config.json").size(), 1u) << "never silently replaced";
  EXPECT_EQ(store::read_config()->setup_complete, true);
}

TEST_F(SetupTest, AConfigThatCannotBeWrittenRejects) {
  std::filesystem::create_directories(data() / "config.json" / "blocker");
  EXPECT_FALSE(mark_setup_complete().ok());
}

// ---- The commands --------------------------------------------------------------------------

TEST_F(SetupTest, TheCommandsAnswerAsPagesCallThem) {
  ipc::CommandTable table;
  register_server_commands(table, Services{shell(), {}, {}, [this] { return platform_; }, servers_, shimmy_});
  for (const char* name : {"install_ollama", "pull_ollama_model"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->run, ipc::Run::Async) << name;
  }
  for (const char* name : {"check_shimmy", "get_shimmy_enabled", "set_shimmy_enabled",
                           "stop_shimmy_for_update", "get_system_specs", "is_setup_complete",
                           "mark_setup_complete"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->run, ipc::Run::Sync) << name;
  }

  EXPECT_EQ(testing::call_command(table, "is_setup_complete").body, "false");
  EXPECT_EQ(testing::call_command(table, "mark_setup_complete").body, "null");
  EXPECT_EQ(testing::call_command(table, "is_setup_complete").body, "true");
  EXPECT_EQ(testing::call_command(table, "get_shimmy_enabled").body, "true");
  EXPECT_EQ(testing::call_command(table, "set_shimmy_enabled", json::Object{{"enabled", false}}).body,
            "null");
  EXPECT_EQ(testing::call_command(table, "get_shimmy_enabled").body, "false");
  EXPECT_EQ(testing::call_command(table, "stop_shimmy_for_update").body, "null");
  // The stop reaches the Shimmy server the commands were given.
  platform::ProcessSpec spec;
  spec.program = dir_ / "app" / "shimmy";
  const Result<platform::ProcessId> child = processes()->start(spec);
  ASSERT_TRUE(child.ok());
  shimmy_->record(ShimmyChild{processes(), *child});
  EXPECT_EQ(testing::call_command(table, "stop_shimmy_for_update").body, "null");
  EXPECT_EQ(processes()->stopped(), std::vector<platform::ProcessId>{*child});
  EXPECT_FALSE(shimmy_->child().has_value());
  EXPECT_NE(testing::call_command(table, "get_system_specs").body.find("\"os\":\"linux\""),
            std::string::npos);

  const ipc::Reply missing = testing::call_command(table, "set_shimmy_enabled");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body,
            "invalid args `enabled` for command `set_shimmy_enabled`: command set_shimmy_enabled "
            "missing required key enabled");
  EXPECT_FALSE(testing::call_command(table, "set_shimmy_enabled", json::Object{{"enabled", "yes"}}).ok);

  const ipc::Reply no_model = testing::call_command(table, "pull_ollama_model");
  EXPECT_FALSE(no_model.ok);
  EXPECT_EQ(no_model.body,
            "invalid args `model` for command `pull_ollama_model`: command pull_ollama_model "
            "missing required key model");
  EXPECT_FALSE(testing::call_command(table, "pull_ollama_model", json::Object{{"model", 3}}).ok);
  const ipc::Reply bad = testing::call_command(table, "pull_ollama_model", json::Object{{"model", "--x"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "Invalid model name: --x");
  EXPECT_TRUE(shell()->events().empty()) << "no event before a refused call";

  // The install's events go to every window.
  touch(home() / ".local" / "bin" / "ollama");
  EXPECT_EQ(testing::call_command(table, "install_ollama").body, "null");
  const auto events = shell()->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "");
  EXPECT_EQ(events[0].name, "ollama_progress");
  EXPECT_EQ(events[0].payload, R"({"message":"Ollama already installed","percent":100,"stage":"done"})");
}

}  // namespace
}  // namespace orvela::local_ai
