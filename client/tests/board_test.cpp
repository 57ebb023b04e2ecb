#include <gtest/gtest.h>
TEST(ClientBoard, Builds) { SUCCEED(); }
