#include <gtest/gtest.h>
TEST(Transport, Placeholder) {}
