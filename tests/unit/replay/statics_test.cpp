#include "replay/statics.h"

#include <gtest/gtest.h>

namespace orvela::replay {
namespace {

TEST(ReplayStatics, TheTakeoverFlagIsOneValueForEveryHolder) {
  reset_replay_statics_for_tests();
  auto a = human_takeover_flag();
  auto b = human_takeover_flag();
  a->store(true);
  EXPECT_TRUE(b->exchange(false));
  EXPECT_FALSE(a->load());
}

}  // namespace
}  // namespace orvela::replay
