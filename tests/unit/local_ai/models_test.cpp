// The status of the local model servers and their model lists, against stand-in servers.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "base/ipc/command.h"
#include "base/json/value.h"
#include "local_ai/commands.h"
#include "local_ai/models.h"
#include "model_servers.h"
#include "support/helpers.h"

namespace orvela::local_ai {
namespace {

using testing::Answer;
using testing::ClosedPort;
using testing::FakeModelServer;
using testing::SilentListener;
using Clock = std::chrono::steady_clock;

constexpr const char* kNone = R"({"backend":"none","models":[],"port":0,"running":false})";

// A case's description as a test name: words joined in camel case.
std::string case_name(const char* what) {
  std::string name;
  bool upper = true;
  for (const char* p = what; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\'') continue;
    if (!std::isalnum(c)) {
      upper = true;
      continue;
    }
    name.push_back(upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c));
    upper = false;
  }
  return name;
}

json::Value parsed(const std::string& text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : json::Value();
}

TEST(ModelIds, OnlyObjectsWithATextUnderTheKeyCountInListOrder) {
  const struct {
    const char* entries;
    const char* key;
    std::vector<std::string> ids;
  } cases[] = {
      {R"([{"name":"a"},{"name":5},{},{"name":"b"}])", "name", {"a", "b"}},
      {R"([{"name":"b"},{"name":"a"},{"name":"b"}])", "name", {"b", "a", "b"}},
      {R"([{"name":null},{"name":[]},{"name":{}},{"name":true},"c",null,7,[{"name":"d"}]])", "name", {}},
      {R"([{"name":" spaced ","id":"x"},{"name":"UPPER:latest"}])", "name", {" spaced ", "UPPER:latest"}},
      {R"([{"id":"llava"},{"name":"moondream"}])", "id", {"llava"}},
      {R"({"name":"a"})", "name", {}},
      {R"("a")", "name", {}},
      {"null", "name", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(model_ids(parsed(c.entries), c.key), c.ids) << c.entries;
}

TEST(LocalAiStatusJson, KeysComeOutSorted) {
  EXPECT_EQ(json::to_compact(LocalAiStatus{}.to_json()), kNone);
  EXPECT_EQ(json::to_compact(LocalAiStatus{"ollama", {"b", "a"}, 11434, true}.to_json()),
            R"({"backend":"ollama","models":["b","a"],"port":11434,"running":true})");
}

// A Shimmy and an Ollama stand-in, each either a scripted server or a closed port.
class ModelServersTest : public ::testing::Test {
 protected:
  LocalServers servers() const {
    LocalServers s;
    s.shimmy_base_url = shimmy_ ? shimmy_->url() : closed_shimmy_.url();
    s.ollama_base_url = ollama_ ? ollama_->url() : closed_ollama_.url();
    s.listing_timeout = std::chrono::milliseconds(2000);
    return s;
  }

  FakeModelServer& shimmy() {
    if (!shimmy_) shimmy_ = std::make_unique<FakeModelServer>();
    return *shimmy_;
  }
  FakeModelServer& ollama() {
    if (!ollama_) ollama_ = std::make_unique<FakeModelServer>();
    return *ollama_;
  }
  size_t shimmy_requests() const { return shimmy_ ? shimmy_->count("/v1/models") : 0; }
  size_t ollama_requests() const { return ollama_ ? ollama_->count("/api/tags") : 0; }

  std::string status() { return json::to_compact(check_ollama(servers()).to_json()); }

  ClosedPort closed_shimmy_;
  ClosedPort closed_ollama_;
  std::unique_ptr<FakeModelServer> shimmy_;
  std::unique_ptr<FakeModelServer> ollama_;
};

// How one server of a case behaves: nothing listening, or one scripted answer.
struct Side {
  bool up = false;
  int status = 200;
  std::string body;
};
Side down() { return {}; }
Side says(int status, std::string body) { return {true, status, std::move(body)}; }

struct StatusCase {
  const char* what;
  Side shimmy;
  Side ollama;
  const char* reply;
  size_t ollama_asked;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.what; }

class CheckOllamaTest : public ModelServersTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CheckOllamaTest, RepliesAsTheServersAnswer) {
  const StatusCase& c = GetParam();
  if (c.shimmy.up) shimmy().answer_json("/v1/models", c.shimmy.body, c.shimmy.status);
  if (c.ollama.up) ollama().answer_json("/api/tags", c.ollama.body, c.ollama.status);
  EXPECT_EQ(status(), c.reply);
  EXPECT_EQ(shimmy_requests(), c.shimmy.up ? 1u : 0u);
  EXPECT_EQ(ollama_requests(), c.ollama_asked);
}

const char* const kOllamaTags = R"({"models":[{"name":"llava:7b","size":1},{"name":"qwen"}]})";

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOllamaTest,
    ::testing::Values(
        StatusCase{"nothing listens", down(), down(), kNone, 0},
        StatusCase{"shimmy with models", says(200, R"({"data":[{"id":"phi3"},{"id":2},{"id":"phi3"}]})"),
                   says(200, kOllamaTags), R"({"backend":"shimmy","models":["phi3","phi3"],"port":11435,"running":true})", 0},
        StatusCase{"shimmy with an empty list is still shimmy", says(200, R"({"data":[]})"), says(200, kOllamaTags),
                   R"({"backend":"shimmy","models":[],"port":11435,"running":true})", 0},
        StatusCase{"shimmy 2xx without a data array", says(204, R"({"data":{"id":"x"}})"), says(200, kOllamaTags),
                   R"({"backend":"shimmy","models":[],"port":11435,"running":true})", 0},
        StatusCase{"shimmy 200 with a body that is not JSON", says(200, "<html>"), says(200, kOllamaTags),
                   R"({"backend":"shimmy","models":[],"port":11435,"running":true})", 0},
        StatusCase{"shimmy 503 falls back to ollama", says(503, R"({"data":[{"id":"x"}]})"), says(200, kOllamaTags),
                   R"({"backend":"ollama","models":["llava:7b","qwen"],"port":11434,"running":true})", 1},
        StatusCase{"shimmy down, ollama up", down(), says(200, kOllamaTags),
                   R"({"backend":"ollama","models":["llava:7b","qwen"],"port":11434,"running":true})", 1},
        StatusCase{"ollama 200 that is not JSON", down(), says(200, "nope"),
                   R"({"backend":"ollama","models":[],"port":11434,"running":true})", 1},
        StatusCase{"ollama without a models array", down(), says(200, R"({"models":"llava"})"),
                   R"({"backend":"ollama","models":[],"port":11434,"running":true})", 1},
        StatusCase{"ollama 404 is none", down(), says(404, R"({"error":"not found"})"), kNone, 1},
        StatusCase{"both failing is none", says(500, "{}"), says(503, "{}"), kNone, 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return case_name(info.param.what); });

TEST_F(ModelServersTest, CheckOllamaFollowsNoRedirect) {
  FakeModelServer elsewhere;
  elsewhere.answer_json("/v1/models", R"({"data":[{"id":"moved"}]})");
  Answer moved;
  moved.status = 302;
  moved.headers = {{"Location", elsewhere.url() + "/v1/models"}};
  shimmy().answer("/v1/models", moved);
  ollama().answer("/api/tags", moved);
  EXPECT_EQ(status(), kNone);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ModelServersTest, AListingOverFourMebibytesIsNotHeld) {
  std::string big = R"({"models":[{"name":"llava"}],"pad":")" + std::string((4u << 20) + 1, 'x') + "\"}";
  ollama().answer_json("/api/tags", big);
  EXPECT_EQ(status(), kNone);
  EXPECT_EQ(list_local_models(servers()), std::nullopt);
}

TEST_F(ModelServersTest, AServerThatNeverAnswersCostsItsLimitPerRequest) {
  SilentListener silent_shimmy;
  SilentListener silent_ollama;
  LocalServers s;
  s.shimmy_base_url = silent_shimmy.url();
  s.ollama_base_url = silent_ollama.url();
  s.listing_timeout = std::chrono::milliseconds(150);

  auto start = Clock::now();
  EXPECT_EQ(json::to_compact(check_ollama(s).to_json()), kNone);
  auto took = Clock::now() - start;
  EXPECT_GE(took, 2 * s.listing_timeout);        // both were asked, one after the other
  EXPECT_LT(took, std::chrono::milliseconds(2000));  // and neither took longer than its limit

  start = Clock::now();
  EXPECT_EQ(list_local_models(s), std::nullopt);
  took = Clock::now() - start;
  EXPECT_GE(took, 2 * s.listing_timeout);  // the probe, then Ollama
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST_F(ModelServersTest, AShimmyThatHangsAfterItsProbeGivesNothingWithoutAskingOllama) {
  Answer ok;
  ok.body = R"({"data":[{"id":"a"}]})";
  Answer held;
  held.hold = true;
  shimmy().answer("/v1/models", std::vector<Answer>{ok, held});
  ollama().answer_json("/api/tags", kOllamaTags);
  LocalServers s = servers();
  // Long enough for the probe's answer to arrive on a slow (sanitized) build; the held listing
  // then ends at this limit.
  s.listing_timeout = std::chrono::milliseconds(1000);
  const auto start = Clock::now();
  EXPECT_EQ(list_local_models(s), std::nullopt);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_EQ(ollama_requests(), 0u);
}

struct ListCase {
  const char* what;
  std::vector<Answer> shimmy;  // empty: nothing listens
  std::optional<Answer> ollama;
  std::optional<std::vector<std::string>> result;
  size_t shimmy_asked;
  size_t ollama_asked;
};

Answer json_answer(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }

class ListLocalModelsTest : public ModelServersTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListLocalModelsTest, GivesTheListOrNothingAsTheServersAnswer) {
  const ListCase& c = GetParam();
  if (!c.shimmy.empty()) shimmy().answer("/v1/models", c.shimmy);
  if (c.ollama) ollama().answer("/api/tags", *c.ollama);
  EXPECT_EQ(list_local_models(servers()), c.result);
  EXPECT_EQ(shimmy_requests(), c.shimmy_asked);
  EXPECT_EQ(ollama_requests(), c.ollama_asked);
}

using Names = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, ListLocalModelsTest,
    ::testing::Values(
        ListCase{"nothing listens", {}, std::nullopt, std::nullopt, 0, 0},
        ListCase{"shimmy's models", {json_answer(200, R"({"data":[{"id":"moondream"},{"id":"x"}]})")},
                 json_answer(200, kOllamaTags), Names{"moondream", "x"}, 2, 0},
        ListCase{"shimmy's empty list falls back to ollama", {json_answer(200, R"({"data":[{"id":3}]})")},
                 json_answer(200, kOllamaTags), Names{"llava:7b", "qwen"}, 2, 1},
        ListCase{"a failed probe goes straight to ollama", {json_answer(503, R"({"data":[{"id":"a"}]})")},
                 json_answer(200, kOllamaTags), Names{"llava:7b", "qwen"}, 1, 1},
        ListCase{"shimmy's listing status is not looked at",
                 {json_answer(200, "{}"), json_answer(500, R"({"data":[{"id":"a"}]})")}, std::nullopt, Names{"a"},
                 2, 0},
        ListCase{"shimmy's body that is not JSON gives nothing", {json_answer(200, "<html>")},
                 json_answer(200, kOllamaTags), std::nullopt, 2, 0},
        ListCase{"shimmy without a data array gives nothing", {json_answer(200, R"({"data":{}})")},
                 json_answer(200, kOllamaTags), std::nullopt, 2, 0},
        ListCase{"ollama's status is not looked at", {}, json_answer(500, R"({"models":[{"name":"z"}]})"),
                 Names{"z"}, 0, 1},
        ListCase{"ollama 404 without models gives nothing", {}, json_answer(404, R"({"error":"no"})"),
                 std::nullopt, 0, 1},
        ListCase{"ollama's empty list is a list", {}, json_answer(200, R"({"models":[]})"), Names{}, 0, 1},
        ListCase{"ollama's entries are filtered", {},
                 json_answer(200, R"({"models":[{"name":"a"},{"name":5},{},{"name":"b"}]})"), Names{"a", "b"}, 0, 1},
        ListCase{"ollama's body that is not JSON gives nothing", {}, json_answer(200, "[1,"), std::nullopt, 0,
                 1}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return case_name(info.param.what); });

// The IPC command asks the servers of its services.
class CheckOllamaCommandTest : public ModelServersTest {
 protected:
  // The table over the servers as they stand (a stand-in started since changes them).
  void register_commands() {
    table_ = ipc::CommandTable();
    Services services{.servers = servers(), .shimmy = nullptr};
    register_status_commands(table_, services);
  }
  void SetUp() override { register_commands(); }

  ipc::CommandTable table_;
};

TEST_F(CheckOllamaCommandTest, IsAsyncAndRepliesTheStatusOfTheConfiguredServers) {
  const ipc::Command* command = table_.find("check_ollama");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->run, ipc::Run::Async);
  EXPECT_EQ(table_.size(), 1u);

  ipc::Reply reply = testing::call_command(table_, "check_ollama");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, kNone);

  ollama().answer_json("/api/tags", kOllamaTags);
  register_commands();
  reply = testing::call_command(table_, "check_ollama", json::Value(json::Object{{"ignored", 1}}));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, R"({"backend":"ollama","models":["llava:7b","qwen"],"port":11434,"running":true})");
}

TEST(LocalServersDefaults, AreTheFixedProductionAddresses) {
  const LocalServers s;
  EXPECT_EQ(s.shimmy_models_url(), "http://127.0.0.1:11435/v1/models");
  EXPECT_EQ(s.ollama_tags_url(), "http://localhost:11434/api/tags");
  EXPECT_EQ(s.ollama_generate_url(), "http://localhost:11434/api/generate");
  EXPECT_EQ(s.listing_timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(s.describe_timeout, std::chrono::milliseconds(30000));
}

}  // namespace
}  // namespace orvela::local_ai
