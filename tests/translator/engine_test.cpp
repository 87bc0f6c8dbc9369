#include <gtest/gtest.h>

#include <string>

#include "engine.h"

using namespace kavra;

TEST(Engine, SelectOne) {
  std::wstring in = L"SELECT 1";
  TokenStruct* t = nullptr;
  ASSERT_EQ(0, Parse(in.c_str(), (int)in.size(), 0, 0, &t));
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(0, t->rule);
  DeleteTokens(t);
}
