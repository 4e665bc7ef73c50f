#include <gtest/gtest.h>

#include <set>

#include "logText.h"

using namespace vorn;

// The last guard of a whole line.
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

namespace {

// How a reader of the log takes an escaped text back: the inverse of outsideText.
std::string readBack(const std::string& escaped) {
  std::string text;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      text += escaped[i];
      continue;
    }
    char next = escaped.at(++i);
    if (next == '\\') text += '\\';
    if (next == 'n') text += '\n';
    if (next == 'r') text += '\r';
    if (next == 't') text += '\t';
    if (next == 'x') {
      text += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  return text;
}

}  // namespace

// Whatever a key number, name or URL holds, the line reads back to that one
// text: a line feed and the two characters backslash-n are told apart.
TEST(outsideText, everyTextReadsBackToItselfAndNoTwoShareALine) {
  struct row {
    std::string text;
    std::string written;
  } rows[] = {
      {"K1", "K1"},
      {"", ""},
      {"K\nX", "K\\nX"},
      {"K\\nX", "K\\\\nX"},
      {"C:\\dir", "C:\\\\dir"},
      {"\\", "\\\\"},
      {"a\tb\r", "a\\tb\\r"},
      {"\\t", "\\\\t"},
      {"say \"hi\" 'x'", "say \"hi\" 'x'"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\\x00", "\\\\x00"},
      {"del\x7f esc\x1b[2J", "del\\x7f esc\\x1b[2J"},
      // UTF-8 stays readable; bytes that are not UTF-8 and C1 controls are escaped.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\\xff", "\\\\xff"},
      {"cut\xc3", "cut\\xc3"},
      {"over\xc0\xaf", "over\\xc0\\xaf"},
      {"nel\xc2\x85 csi\xc2\x9b", "nel\\xc2\\x85 csi\\xc2\\x9b"},
      {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},
  };
  std::set<std::string> lines;
  for (const row& r : rows) {
    std::string written = outsideText(r.text);
    EXPECT_EQ(written, r.written) << r.written;
    EXPECT_EQ(readBack(written), r.text) << r.written;
    EXPECT_EQ(escapeControlText(written), written) << "an escaped text needs no further guard";
    EXPECT_TRUE(lines.insert(written).second) << "two texts give the line " << written;
  }
}

TEST(boundedPrefix, longTextIsCutWithItsLengthNamed) {
  EXPECT_EQ(boundedPrefix("short", 8), "short");
  EXPECT_EQ(boundedPrefix("exactly8", 8), "exactly8");
  EXPECT_EQ(boundedPrefix("nine byte", 8), "nine byt...(9 bytes)");
}
