// The test host's request checks and the windows' event queues.
#include "bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvela::test_host {
namespace {

using namespace std::chrono_literals;

struct AddressCase {
  const char* text;
  bool allowed;
};

TEST(BridgeChecks, HostMustNameThisBridgeExactly) {
  const AddressCase cases[] = {
      {"127.0.0.1:4321", true},      {"localhost:4321", true},
      {"127.0.0.1:4322", false},     {"127.0.0.1", false},
      {"localhost", false},          {"evil.example:4321", false},
      {"127.0.0.1:4321.evil", false}, {"LOCALHOST:4321", false},
      {"[::1]:4321", false},         {"", false},
      {" 127.0.0.1:4321", false},    {"127.0.0.1:04321", false},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(host_allowed(c.text, 4321), c.allowed) << c.text;
  }
}

TEST(BridgeChecks, OriginMustBeThisBridgeExactly) {
  const AddressCase cases[] = {
      {"http://127.0.0.1:4321", true},   {"http://localhost:4321", true},
      {"https://127.0.0.1:4321", false}, {"http://127.0.0.1:4321/", false},
      {"http://evil.example", false},    {"http://127.0.0.1:80", false},
      {"null", false},                   {"", false},
      {"http://127.0.0.1", false},       {"http://localhost.evil:4321", false},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(origin_allowed(c.text, 4321), c.allowed) << c.text;
  }
}

TEST(BridgeChecks, TokenMatchesOnlyTheWholeToken) {
  const std::string token = "ab12cd34";
  EXPECT_TRUE(token_matches("ab12cd34", token));
  for (const char* wrong : {"", "ab12cd3", "ab12cd345", "Ab12cd34", "ab12cd35", "xb12cd34",
                            "ab12cd34\n"}) {
    EXPECT_FALSE(token_matches(wrong, token)) << wrong;
  }
  // A token that was never made matches nothing, not even an empty header.
  EXPECT_FALSE(token_matches("", ""));
}

TEST(BridgeChecks, TokensAre64HexDigitsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    Result<std::string> t = make_token();
    ASSERT_TRUE(t.ok()) << t.error();
    ASSERT_EQ(t->size(), 64u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    EXPECT_TRUE(seen.insert(*t).second);
  }
}

class EventQueuesTest : public ::testing::Test {
 protected:
  EventQueues queues{{"main", "splash", "recorder"}, /*limit=*/3};
};

TEST_F(EventQueuesTest, NumbersEachWindowsEventsFromOne) {
  queues.push("main", "a");
  queues.push("", "all");
  queues.push("recorder", "r");
  queues.push("nowhere", "lost");

  EventQueues::Batch main = queues.wait("main", 0, 0ms);
  EXPECT_EQ(main.seq, 2u);
  EXPECT_EQ(main.events, (std::vector<std::string>{"a", "all"}));
  EventQueues::Batch splash = queues.wait("splash", 0, 0ms);
  EXPECT_EQ(splash.seq, 1u);
  EXPECT_EQ(splash.events, (std::vector<std::string>{"all"}));
  EventQueues::Batch recorder = queues.wait("recorder", 1, 0ms);
  EXPECT_EQ(recorder.seq, 2u);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"r"}));
  EXPECT_FALSE(queues.has_label("nowhere"));
}

TEST_F(EventQueuesTest, KeepsOnlyTheNewestEvents) {
  for (const char* e : {"1", "2", "3", "4", "5"}) queues.push("main", e);
  EventQueues::Batch all = queues.wait("main", 0, 0ms);
  EXPECT_EQ(all.seq, 5u);
  EXPECT_EQ(all.events, (std::vector<std::string>{"3", "4", "5"}));
  EventQueues::Batch tail = queues.wait("main", 4, 0ms);
  EXPECT_EQ(tail.events, (std::vector<std::string>{"5"}));
}

TEST_F(EventQueuesTest, ANumberBeyondTheNewestStartsTheReaderOver) {
  queues.push("main", "a");
  // Answers at once even with a long wait.
  const auto start = std::chrono::steady_clock::now();
  EventQueues::Batch batch = queues.wait("main", 40, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(batch.seq, 1u);
  EXPECT_TRUE(batch.events.empty());
}

TEST_F(EventQueuesTest, AWaitingReaderGetsTheNextEvent) {
  std::future<EventQueues::Batch> reader =
      std::async(std::launch::async, [&] { return queues.wait("splash", 0, 30s); });
  queues.push("main", "not for the splash");
  queues.push("", "for everyone");
  EventQueues::Batch batch = reader.get();
  EXPECT_EQ(batch.seq, 1u);
  EXPECT_EQ(batch.events, (std::vector<std::string>{"for everyone"}));
}

TEST_F(EventQueuesTest, CloseAnswersWaitingAndLaterReadersAtOnce) {
  std::future<EventQueues::Batch> reader =
      std::async(std::launch::async, [&] { return queues.wait("main", 0, 30s); });
  queues.close();
  EventQueues::Batch batch = reader.get();
  EXPECT_EQ(batch.seq, 0u);
  EXPECT_TRUE(batch.events.empty());
  const auto start = std::chrono::steady_clock::now();
  (void)queues.wait("main", 0, 30s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(EventQueuesTest, AWaitWithoutEventsEndsAfterItsTime) {
  EventQueues::Batch batch = queues.wait("main", 0, 20ms);
  EXPECT_EQ(batch.seq, 0u);
  EXPECT_TRUE(batch.events.empty());
}

}  // namespace
}  // namespace orvela::test_host
