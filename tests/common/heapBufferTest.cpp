/*
 * Pins how tHeapBuffer treats its bytes as it is assigned and resized. Empty means null data and
 * length 0, while a filled buffer keeps a zero byte just past its length, which several tests read
 * on purpose.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tHeapBuffer.h"

using vorn::tHeapBuffer;

TEST(heapBuffer, startsEmptyAndEmptyAssignKeepsItReleased) {
  tHeapBuffer buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.length(), 0);
  buffer.assign("");
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.length(), 0);
  EXPECT_EQ(buffer.toString(), "");
}

TEST(heapBuffer, growingKeepsContentAndZeroFills) {
  tHeapBuffer buffer;
  buffer.assign("abc");
  buffer.resize(10);
  ASSERT_EQ(buffer.length(), 10);
  EXPECT_EQ(memcmp(buffer.data(), "abc", 3), 0);
  for (int i = 3; i <= 10; ++i) EXPECT_EQ(buffer.data()[i], 0) << "byte " << i;
}

// Growing keeps the old bytes but shrinking clears them: ten letters cut to 3 leave zeros, not
// "abc".
TEST(heapBuffer, shrinkingDropsContent) {
  tHeapBuffer buffer;
  buffer.assign("abcdefghij");
  buffer.resize(3);
  ASSERT_EQ(buffer.length(), 3);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(buffer.data()[i], 0) << "byte " << i;
}

TEST(heapBuffer, assignShorterTextReplacesContent) {
  tHeapBuffer buffer;
  buffer.assign("fives");
  buffer.assign("abc");
  ASSERT_EQ(buffer.length(), 3);
  // Comparing 4 bytes takes in the terminator; a leftover 'e' from "fives" at index 3 would fail
  // here.
  EXPECT_EQ(memcmp(buffer.data(), "abc", 4), 0);
  EXPECT_EQ(buffer.toString(), "abc");
}

TEST(heapBuffer, negativeResizeThrowsAndLeavesBufferAsItWas) {
  tHeapBuffer buffer;
  buffer.assign("keep");
  try {
    buffer.resize(-1);
    FAIL() << "no exception";
  } catch (const char* text) {
    // The exception is a plain C string, so a handler for std::exception would not catch it.
    EXPECT_STREQ(text, "InvalidArgExcption");
  }
  EXPECT_EQ(buffer.length(), 4);
  EXPECT_EQ(buffer.toString(), "keep");
}

TEST(heapBuffer, toStringStopsAtInnerZeroByte) {
  tHeapBuffer buffer;
  // The new bytes are zero, so setting bytes 0 and 2 leaves a zero between them.
  buffer.resize(3);
  buffer.data()[0] = 'a';
  buffer.data()[2] = 'b';
  EXPECT_EQ(buffer.toString(), "a");
}

TEST(heapBuffer, resizeToZeroReleases) {
  tHeapBuffer buffer;
  buffer.assign("abc");
  buffer.resize(0);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.length(), 0);
}
