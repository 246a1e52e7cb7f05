#include <gtest/gtest.h>

// PLACEHOLDER: the tests come with the facility.
TEST(Placeholder, Nothing) {}
