#include "own_services.h"
#include "patterns/training.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/ipc/command.h"
#include "patterns/commands.h"
#include "platform/sim/sim_shell.h"
#include "store/data_dir.h"
#include "support/data_folder.h"
#include "support/open_watch.h"

namespace orvela::patterns {
namespace {

using testing::DataFolderTest;

class TrainingTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    shell_ = std::make_shared<platform::sim::SimShell>();
    platform_.shell = shell_;
    platform::install(platform_);
  }

  void TearDown() override {
    wait_for_training_idle();
    DataFolderTest::TearDown();
  }

  // The runs under test: started with the installed shell, as the commands start them.
  Status start_training() { return training_->start(platform_.shell); }
  void stop_training() { training_->stop(); }
  TrainingProgress training_progress() const { return training_->progress(); }
  void wait_for_training_idle() { training_->wait_idle(); }
  // Forgets the runs so far: a fresh record and stop request.
  void reset_training() {
    wait_for_training_idle();
    training_ = std::make_shared<Training>();
  }

  // The "training_progress" events sent so far.
  std::vector<json::Value> progress_events() const {
    std::vector<json::Value> out;
    for (const auto& e : shell_->events()) {
      if (e.name == kTrainingProgressEvent && e.target.empty()) out.push_back(e.payload_value());
    }
    return out;
  }

  // The steps of the checkpoints logged so far.
  std::vector<int> checkpoints() {
    std::vector<int> out;
    const std::string prefix = "Adapter checkpoint saved at step ";
    for (const auto& line : log_lines()) {
      if (line.starts_with(prefix)) out.push_back(std::stoi(line.substr(prefix.size())));
    }
    return out;
  }

  // An activity log whose events yield `pairs` pairs: one opening switch, then clicks.
  void put_activity_log(int pairs) {
    std::string log = R"({"event_type":"AppSwitch","app":"Excel"})" "\n";
    for (int i = 0; i < pairs; ++i) {
      log += R"({"event_type":"Click","app":"Excel","label":"Cell )" + std::to_string(i) +
             "\"}\n";
    }
    put("brain1/activities_merged.jsonl", log);
  }

  void put_training_lines(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "{}\n";
    put("brain1/training_data.jsonl", text);
  }

  static double num(const json::Value& v, const char* key) { return v.find(key)->as_double(); }

  std::shared_ptr<platform::sim::SimShell> shell_;
  std::shared_ptr<Training> training_ = std::make_shared<Training>();
};

TEST_F(TrainingTest, ProgressBeforeAnyStartIsTheIdleRecord) {
  EXPECT_EQ(json::to_compact(training_progress()),
            R"({"epoch":0.0,"step":0,"total_steps":0,"loss":null,"learning_rate":null,)"
            R"("is_training":false,"is_completed":false,"error":null,)"
            R"("status_message":"Ready to train","elapsed_seconds":null,"eta_seconds":null,)"
            R"("grad_norm":null})");
}

TEST_F(TrainingTest, StartChecksTheTrainingData) {
  EXPECT_EQ(start_training().error(), "No training data found — record some tasks first");

  struct Case {
    std::string text;
    std::string error;  // empty: the run starts
  };
  const std::string nine = "Not enough training data yet (9 pairs — need at least 10). Keep using Orvela!";
  const std::vector<Case> cases = {
      {"", "Not enough training data yet (0 pairs — need at least 10). Keep using Orvela!"},
      {"{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n", nine},
      {"a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\n", nine},  // "\r\n" ends a line too
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj", ""},                     // a last line without "\n"
      {"\n\n\n\n\n\n\n\n\n\n", ""},                             // empty lines count
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\n\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_training();
    put("brain1/training_data.jsonl", c.text);
    const Status s = start_training();
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      EXPECT_EQ(s.error(), c.error);
    }
    wait_for_training_idle();
  }
}

TEST_F(TrainingTest, TenLinesWithoutActivityLogEndInTheNoPairsState) {
  put_training_lines(10);
  ASSERT_TRUE(start_training().ok());
  wait_for_training_idle();

  const TrainingProgress p = training_progress();
  EXPECT_FALSE(p.is_training);
  EXPECT_FALSE(p.is_completed);
  EXPECT_EQ(p.error, "No training pairs generated — record more tasks");
  EXPECT_EQ(p.status_message, "Preparing training data…");
  EXPECT_EQ(p.total_steps, 10u);
  EXPECT_EQ(get("brain1/training_data.jsonl"), "{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n");
  EXPECT_TRUE(checkpoints().empty());
  EXPECT_FALSE(has("brain1/adapter/adapter_meta.json"));

  const auto events = progress_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].find("status_message")->as_string(), "Preparing training data…");
  EXPECT_TRUE(events[0].find("is_training")->as_bool());
  EXPECT_EQ(events[0].find("total_steps")->as_u64(), 10u);
  EXPECT_EQ(events[1].find("error")->as_string(), "No training pairs generated — record more tasks");
  EXPECT_FALSE(events[1].find("is_training")->as_bool());
}

TEST_F(TrainingTest, FormatterTurnsEventsIntoPairs) {
  const std::string system =
      R"({"content":"You are Zorvik, an AI that automates computer tasks by predicting the next )"
      R"(action based on what has happened so far.","role":"system"})";
  const auto pair = [&](const std::string& context, const std::string& app,
                        const std::string& target) {
    return R"({"messages":[)" + system +
           R"(,{"content":"You are helping automate computer tasks. Recent actions: )" + context +
           ". What should happen next in " + app + R"(?","role":"user"},{"content":")" + target +
           R"(","role":"assistant"}]})" + "\n";
  };
  const std::string a40(40, 'a');

  struct Case {
    const char* what;
    std::string log;
    uint32_t pairs;
    std::string output;  // expected training_data.jsonl
  };
  const std::vector<Case> cases = {
      {"one event", R"({"event_type":"Click","app":"Word","label":"Save"})", 0, ""},
      {"two describable events",
       "{\"event_type\":\"AppSwitch\",\"app\":\"Word\"}\n"
       "{\"event_type\":\"Type\",\"app\":\"Word\",\"text\":\"hello\"}\n",
       1, pair("opened Word", "Word", "type 'hello' in Word")},
      {"lower-case type neither yields nor describes",
       "{\"event_type\":\"type\",\"app\":\"Word\",\"text\":\"x\"}\n"
       "{\"event_type\":\"type\",\"app\":\"Word\",\"text\":\"y\"}\n"
       "{\"event_type\":\"Scroll\",\"app\":\"Word\"}\n",
       0, ""},
      {"missing keys and non-string values",
       "{\"event_type\":\"Click\"}\n"
       "{\"event_type\":\"DoubleClick\",\"app\":7,\"label\":null}\n",
       1,
       pair("clicked 'unknown element' in unknown", "unknown",
            "double-click 'unknown element' in unknown")},
      {"bad lines and non-objects are skipped; a last line without a line feed counts",
       "not json\r\n[1,2]\r\n\r\n{\"event_type\":\"Scroll\",\"app\":\"Excel\"}\r\n"
       "{\"event_type\":\"AppSwitch\",\"app\":\"Mail\"}",
       1, pair("scrolled in Excel", "Mail", "switch to Mail")},
      {"typed text of exactly 40 bytes is whole, 41 bytes are cut to 40",
       "{\"event_type\":\"Type\",\"app\":\"A\",\"text\":\"" + a40 + "\"}\n" +
           "{\"event_type\":\"Type\",\"app\":\"A\",\"text\":\"" + a40 + "b\"}\n",
       1, pair("typed '" + a40 + "' in A", "A", "type '" + a40 + "' in A")},
      {"a cut never splits a character",
       "{\"event_type\":\"Scroll\",\"app\":\"A\"}\n"
       "{\"event_type\":\"Type\",\"app\":\"A\",\"text\":\"" + std::string(39, 'x') + "é\"}\n",
       1, pair("scrolled in A", "A", "type '" + std::string(39, 'x') + "' in A")},
      {"the context is the three events before",
       "{\"event_type\":\"AppSwitch\",\"app\":\"A\"}\n"
       "{\"event_type\":\"Scroll\",\"app\":\"A\"}\n"
       "{\"event_type\":\"Other\",\"app\":\"A\"}\n"
       "{\"event_type\":\"Click\",\"app\":\"A\",\"label\":\"B\"}\n"
       "{\"event_type\":\"Scroll\",\"app\":\"C\"}\n",
       3,
       pair("opened A", "A", "scroll in A") +
           pair("opened A, scrolled in A", "A", "click 'B' in A") +
           pair("scrolled in A, clicked 'B' in A", "C", "scroll in C")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("brain1/activities_merged.jsonl", c.log);
    put("brain1/training_data.jsonl", "old");
    EXPECT_EQ(prepare_training_data(), c.pairs);
    EXPECT_EQ(get("brain1/training_data.jsonl"), c.output);
  }
}

TEST_F(TrainingTest, FormatterWithoutUsableLogWritesNothing) {
  // No log at all.
  json::Value reply = run_data_formatter();
  EXPECT_EQ(json::to_compact(reply),
            R"({"output_path":")" + (data() / "brain1" / "training_data.jsonl").string() +
                R"(","output_ready":false,"training_pairs":0})");
  EXPECT_FALSE(has("brain1/training_data.jsonl"));

  // A log without one JSON line, and a log that is not UTF-8: the old data stays.
  put("brain1/training_data.jsonl", "old\n");
  for (const std::string log : {"nothing here\n\n", "{\"app\":\"\xff\"}\n"}) {
    put("brain1/activities_merged.jsonl", log);
    reply = run_data_formatter();
    EXPECT_EQ(reply.find("training_pairs")->as_u64(), 0u);
    EXPECT_TRUE(reply.find("output_ready")->as_bool());
    EXPECT_EQ(get("brain1/training_data.jsonl"), "old\n");
  }
  EXPECT_TRUE(log_lines().empty());

  put_activity_log(3);
  reply = run_data_formatter();
  EXPECT_EQ(reply.find("training_pairs")->as_u64(), 3u);
  EXPECT_EQ(log_lines().back(), "Data formatter: 4 events → 3 training pairs");
}

TEST_F(TrainingTest, TheBrainFilesAreNeverReadThroughALink) {
  // Usable files, moved out of the data folder and linked back in.
  put_activity_log(3);
  put_training_lines(10);
  const std::filesystem::path outside = home() / "outside";
  std::filesystem::create_directories(outside);
  for (const char* name : {"activities_merged.jsonl", "training_data.jsonl"}) {
    std::filesystem::rename(data() / "brain1" / name, outside / name);
    std::filesystem::create_symlink(outside / name, data() / "brain1" / name);
  }
  const testing::OpenWatch log(outside / "activities_merged.jsonl");
  const testing::OpenWatch pairs(outside / "training_data.jsonl");

  EXPECT_EQ(run_data_formatter().find("training_pairs")->as_u64(), 0u);
  EXPECT_EQ(start_training().error(),
            "Not enough training data yet (0 pairs — need at least 10). Keep using Orvela!");
  wait_for_training_idle();
  EXPECT_FALSE(log.touched());
  EXPECT_FALSE(pairs.touched());
}

TEST_F(TrainingTest, FullRunOfAHundredSteps) {
  put_activity_log(250);
  put_training_lines(10);
  ASSERT_TRUE(start_training().ok());
  wait_for_training_idle();

  EXPECT_EQ(checkpoints(), (std::vector<int>{19, 39, 59, 79, 99, 100}));
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 102u);  // preparing, 100 steps, completed

  const json::Value& first = events[1];
  EXPECT_EQ(first.find("step")->as_u64(), 1u);
  EXPECT_EQ(first.find("total_steps")->as_u64(), 100u);
  EXPECT_TRUE(first.find("eta_seconds")->is_null());
  EXPECT_FLOAT_EQ(num(first, "loss"), 2.6f);
  EXPECT_FLOAT_EQ(num(first, "epoch"), 0.01f);
  EXPECT_EQ(num(first, "learning_rate"), 0.0002);
  // The event carries the record itself: keys in declaration order, floats in 32-bit form.
  std::string first_text;
  for (const auto& e : shell_->events()) {
    if (e.name == kTrainingProgressEvent && e.payload_value().find("step")->as_u64() == 1) {
      first_text = e.payload;
      break;
    }
  }
  EXPECT_EQ(first_text.rfind("{\"epoch\":0.01,\"step\":1,\"total_steps\":100,\"loss\":2.6,"
                             "\"learning_rate\":0.0002,", 0),
            0u)
      << first_text;
  EXPECT_EQ(first.find("status_message")->as_string(), "Training… step 1/100");

  // Each step sleeps 100 ms of virtual time.
  const json::Value& second = events[2];
  EXPECT_NEAR(num(second, "elapsed_seconds"), 0.1, 1e-6);
  EXPECT_NEAR(num(second, "eta_seconds"), 9.9, 1e-4);
  EXPECT_NEAR(num(events[20], "loss"), 1.5138, 1e-4);
  EXPECT_NEAR(num(events[100], "loss"), 0.2283, 1e-4);
  for (size_t i = 2; i <= 100; ++i) EXPECT_TRUE(events[i].find("eta_seconds")->is_number());

  const TrainingProgress done = training_progress();
  EXPECT_FALSE(done.is_training);
  EXPECT_TRUE(done.is_completed);
  EXPECT_EQ(done.status_message, "Training complete — personal brain ready ✓");
  EXPECT_EQ(done.epoch, 1.0f);
  EXPECT_EQ(done.step, 100u);
  EXPECT_EQ(done.total_steps, 100u);
  EXPECT_EQ(json::to_compact(done), json::to_compact(json::from_value<TrainingProgress>(
                                                         events.back()).value()));

  // The last checkpoint, written after 100 steps of 100 ms.
  EXPECT_EQ(get("brain1/adapter/adapter_meta.json"),
            "{\n"
            "  \"learning_rate\": 0.00019999999494757503,\n"
            "  \"lora_alpha\": 16.0,\n"
            "  \"lora_rank\": 8,\n"
            "  \"saved_at\": \"20250314_093010\",\n"
            "  \"status\": \"checkpoint\",\n"
            "  \"step\": 100\n"
            "}");
  // The run rewrote the training data from the log.
  const std::string pairs = get("brain1/training_data.jsonl");
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), '\n'), 250);
}

TEST_F(TrainingTest, ShortRunCheckpointsAtTwentyAndAtTheEnd) {
  put_activity_log(30);
  put_training_lines(10);
  ASSERT_TRUE(start_training().ok());
  wait_for_training_idle();
  EXPECT_EQ(checkpoints(), (std::vector<int>{19, 30}));
  EXPECT_EQ(progress_events().size(), 32u);
  EXPECT_EQ(training_progress().status_message, "Training complete — personal brain ready ✓");
}

TEST_F(TrainingTest, StopSeenAtAStepWritesThatCheckpoint) {
  put_activity_log(250);
  put_training_lines(10);
  // The page presses stop when it sees step 42; the thread sees it before index 42.
  std::atomic<bool> pressed{false};
  shell_->add_event_listener([&](const platform::sim::EmittedEvent& e) {
    const json::Value payload = e.payload_value();
    const json::Value* step = payload.find("step");
    if (step != nullptr && step->as_u64() == 42 && !pressed.exchange(true)) stop_training();
  });
  ASSERT_TRUE(start_training().ok());
  wait_for_training_idle();

  EXPECT_EQ(checkpoints(), (std::vector<int>{19, 39, 42}));
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 44u);  // preparing, 42 steps, stopped
  const TrainingProgress p = training_progress();
  EXPECT_FALSE(p.is_training);
  EXPECT_FALSE(p.is_completed);
  EXPECT_EQ(p.status_message, "Training stopped — partial adapter saved");
  EXPECT_EQ(p.step, 42u);
  EXPECT_EQ(p.total_steps, 100u);

  // The flag stays set until the next start clears it: a new run goes to the end.
  ASSERT_TRUE(start_training().ok());
  wait_for_training_idle();
  EXPECT_EQ(training_progress().step, 100u);
}

TEST_F(TrainingTest, SecondStartDuringARunStartsNothingNew) {
  put_activity_log(25);
  put_training_lines(10);
  std::atomic<int> second_starts{0};
  shell_->add_event_listener([&](const platform::sim::EmittedEvent& e) {
    const json::Value payload = e.payload_value();
    const json::Value* step = payload.find("step");
    if (step != nullptr && step->as_u64() == 5 && second_starts++ == 0) {
      EXPECT_TRUE(start_training().ok());
    }
  });
  ASSERT_TRUE(start_training().ok());
  wait_for_training_idle();

  EXPECT_EQ(progress_events().size(), 27u);  // one run only: preparing, 25 steps, completed
  EXPECT_EQ(checkpoints(), (std::vector<int>{19, 25}));
  EXPECT_TRUE(training_progress().is_completed);
}

TEST_F(TrainingTest, CommandsReplyThroughTheTable) {
  ipc::CommandTable table;
  Services services = own_services();
  services.training = training_;
  services.platform = [this] { return platform_; };
  register_training_and_archive_commands(table, services);
  EXPECT_EQ(table.names(),
            (std::vector<std::string>{"export_brain", "get_training_progress", "import_brain",
                                      "run_data_formatter", "start_training", "stop_training"}));
  const auto call = [&](const std::string& name) {
    return table.find(name)->handler(ipc::Call{name});
  };
  ipc::Reply r = call("start_training");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "No training data found — record some tasks first");
  EXPECT_EQ(call("stop_training").body, "null");
  EXPECT_EQ(call("get_training_progress").body, json::to_compact(TrainingProgress{}));
  r = call("run_data_formatter");
  EXPECT_TRUE(r.ok);
  EXPECT_NE(r.body.find("\"training_pairs\":0"), std::string::npos);
  for (const auto& [name, run] : std::vector<std::pair<std::string, ipc::Run>>{
           {"start_training", ipc::Run::Sync}, {"export_brain", ipc::Run::Sync}}) {
    EXPECT_EQ(table.find(name)->run, run);
  }

  put_activity_log(12);
  put_training_lines(12);
  r = call("start_training");
  EXPECT_EQ(r.body, "null");
  wait_for_training_idle();
  EXPECT_NE(call("get_training_progress").body.find("\"is_completed\":true"), std::string::npos);
}

}  // namespace
}  // namespace orvela::patterns
