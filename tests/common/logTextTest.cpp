#include <gtest/gtest.h>

#include "logText.h"

using namespace vorn;

TEST(escapeControlText, controlBytesAreEscapedAndCleanTextStaysByteForByte) {
  struct row {
    std::string text;
    std::string written;
  } rows[] = {
      // Without control bytes nothing changes, backslashes included (Windows paths).
      {"C:\\ProgramData\\zazurudiroz\\log\\skf.log", "C:\\ProgramData\\zazurudiroz\\log\\skf.log"},
      {"caf\xc3\xa9 key=K1", "caf\xc3\xa9 key=K1"},
      {"", ""},
      // With them, every backslash is doubled so that the result reads back one way.
      {"a\nb", "a\\nb"},
      {"a\r\n\tb", "a\\r\\n\\tb"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f esc\x1b", "del\\x7f esc\\x1b"},
      {"C:\\dir\nforged", "C:\\\\dir\\nforged"},
  };
  for (const row& r : rows) EXPECT_EQ(escapeControlText(r.text), r.written) << r.written;
}

TEST(boundedPrefix, longTextIsCutWithItsLengthNamed) {
  EXPECT_EQ(boundedPrefix("short", 8), "short");
  EXPECT_EQ(boundedPrefix("exactly8", 8), "exactly8");
  EXPECT_EQ(boundedPrefix("nine byte", 8), "nine byt...(9 bytes)");
}
