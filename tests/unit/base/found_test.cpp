#include "base/found.h"

#include <gtest/gtest.h>

#include <string>

namespace orvela {
namespace {

Found<std::string> look(int what) {
  switch (what) {
    case 0: return std::string("value");
    case 1: return kNone;
    default: return err("lookup failed");
  }
}

TEST(FoundTest, HoldsAValueNoneOrAFailure) {
  const Found<std::string> value = look(0);
  EXPECT_TRUE(value.found());
  EXPECT_FALSE(value.none());
  EXPECT_FALSE(value.failed());
  EXPECT_TRUE(static_cast<bool>(value));
  EXPECT_EQ(*value, "value");
  EXPECT_EQ(value->size(), 5u);
  EXPECT_EQ(value.get(), "value");

  const Found<std::string> none = look(1);
  EXPECT_TRUE(none.none());
  EXPECT_FALSE(none.found());
  EXPECT_FALSE(none.failed());
  EXPECT_EQ(none.get(), std::nullopt);
  EXPECT_EQ(none.value_or("fallback"), "fallback");

  const Found<std::string> failed = look(2);
  EXPECT_TRUE(failed.failed());
  EXPECT_FALSE(failed.found());
  EXPECT_FALSE(failed.none());
  EXPECT_EQ(failed.error(), "lookup failed");
  EXPECT_EQ(failed.get(), std::nullopt);
}

TEST(FoundTest, FromAnOptionalAndMovingOut) {
  EXPECT_TRUE(Found<int>::from(std::nullopt).none());
  EXPECT_EQ(Found<int>::from(4).get(), 4);
  Found<std::string> f = std::string(100, 'x');
  std::string taken = std::move(f).value();
  EXPECT_EQ(taken.size(), 100u);
  // A found false is still found.
  const Found<bool> no = false;
  EXPECT_TRUE(no.found());
  EXPECT_FALSE(*no);
}

}  // namespace
}  // namespace orvela
