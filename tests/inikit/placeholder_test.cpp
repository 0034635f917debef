/*
 * Holds one test with an empty body, which checks nothing.
 */
#include <gtest/gtest.h>
TEST(Inikit, Placeholder) {}
