#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fileSystem.h"
#include "platform/win32.h"
#include "tempDataRoot.h"

using namespace vorn;
using vorn::testSupport::tempDataRoot;

// Both separators count on either platform: in "a/b\\c.txt" the backslash comes last, leaving
// "c.txt". A path that ends in a separator has an empty name.
TEST(getFileName, takesTextAfterLastSeparatorOfEitherKind) {
  struct row {
    const char* path;
    const char* name;
  } rows[] = {
      {"C:\\a\\b\\skf.log", "skf.log"},
      {"a/b\\c.txt", "c.txt"},
      {"name", "name"},
      {"dir\\", ""},
      {"/var/log/x.log", "x.log"},
      {"", ""},
  };
  for (const row& r : rows) EXPECT_EQ(getFileName(r.path), r.name) << r.path;
}

TEST(createDir, createsThreeMissingLevels) {
  tempDataRoot root;
  std::string path = root.path() + "/one/two/three/";
  EXPECT_TRUE(createDir(path));
  EXPECT_TRUE(isPathExist(root.path() + "/one/two/three"));
  EXPECT_TRUE(createDir(path));  // existing: true, nothing touched
}

TEST(createDir, failsBelowAFile) {
  tempDataRoot root;
  testSupport::writeFile(root.path() + "/plain", "x");
  EXPECT_FALSE(createDir(root.path() + "/plain/sub/"));
  EXPECT_FALSE(isPathExist(root.path() + "/plain/sub"));
}

#ifdef _WIN32
TEST(getAppDataDir, isTheCommonAppDataFolderWithTheServiceFolder) {
  std::string dir = getAppDataDir();
  EXPECT_EQ(dir, "C:\\ProgramData\\zazurudiroz\\");
}
#else
TEST(getAppDataDir, isProgramDataWithTheServiceFolderAndIsCreated) {
  tempDataRoot root;
  // Neither "missing" nor "common" exists yet, so the call has to create both levels. The variable
  // stays set after this test; a test that needs another value must set or unset it itself, as the
  // next one does.
  setenv("ProgramData", (root.path() + "/missing/common").c_str(), 1);
  std::string dir = getAppDataDir();
  EXPECT_EQ(dir, root.path() + "/missing/common/zazurudiroz/");
  EXPECT_TRUE(isPathExist(root.path() + "/missing/common"));
}

// The look-up fails (ProgramData cannot be made: a regular file is in its
// way): the line on standard output and empty text, never a folder at the root.
TEST(getAppDataDir, isEmptyWithItsLineWhenTheFolderCannotBeHad) {
  tempDataRoot root;
  testSupport::writeFile(root.path() + "/plain", "x");
  setenv("ProgramData", (root.path() + "/plain/common").c_str(), 1);
  EXPECT_TRUE(FAILED(E_FAIL)) << "HRESULT is 32 bits: E_FAIL is negative";
  testing::internal::CaptureStdout();
  std::string dir = getAppDataDir();
  std::string printed = testing::internal::GetCapturedStdout();
  unsetenv("ProgramData");
  EXPECT_EQ(dir, "");
  EXPECT_EQ(printed, "get COMMON_APPDATA failure..\n");
}

TEST(getAppDataDir, fallsBackToVarLibWithoutProgramData) {
  unsetenv("ProgramData");
  EXPECT_EQ(getAppDataDir(), "/var/lib/zazurudiroz/");
}
#endif

TEST(readFileText, readsARegularFileWholeAndRefusesTheRestSayingWhy) {
  tempDataRoot root;
  const std::string plain = root.path() + "/plain";
  // The length is passed because a std::string built from the bare literal would end at the NUL
  // and hold just "a".
  testSupport::writeFile(plain, std::string("a\0b\n", 4));
  std::string text;
  outcome read = readFileText(plain, text);
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(read.why(), "");
  EXPECT_EQ(text, std::string("a\0b\n", 4)) << "the bytes as stored, a NUL among them";

  testSupport::writeFile(root.path() + "/eleven", "eleven byte");
  struct row {
    std::string path;
    long long maxBytes;
    const char* why;  // part of the reason
  } rows[] = {
      {root.path() + "/missing", kMaxSmallFileBytes, ""},
      {root.path(), kMaxSmallFileBytes, ""},  // a folder
      {root.path() + "/eleven", 10, "larger than 10 bytes"},
  };
  for (const row& r : rows) {
    std::string none;
    outcome refused = readFileText(r.path, none, r.maxBytes);
    EXPECT_FALSE(refused.ok()) << r.path;
    EXPECT_FALSE(refused.why().empty()) << r.path;
    // An empty expected part is found at position 0 of any text, so the missing file and the
    // folder need just some reason, which the check above requires; the third row pins the
    // wording.
    EXPECT_NE(refused.why().find(r.why), std::string::npos) << r.path << ": " << refused.why();
    EXPECT_EQ(none, "") << r.path;
  }
  // "eleven byte" is 11 bytes long: refused above with a limit of 10, read here with 11.
  std::string eleven;
  EXPECT_TRUE(readFileText(root.path() + "/eleven", eleven, 11).ok()) << "the limit itself is kept";
}

#ifndef _WIN32
TEST(readFileText, neitherFollowsALinkNorWaitsOnAFifo) {
  tempDataRoot root;
  testSupport::writeFile(root.path() + "/target", "secret");
  // Asserted, since without the link and the FIFO the refusals below would prove nothing.
  ASSERT_EQ(symlink((root.path() + "/target").c_str(), (root.path() + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((root.path() + "/fifo").c_str(), 0600), 0);
  std::string text;
  outcome link = readFileText(root.path() + "/link", text);
  EXPECT_FALSE(link.ok());
  EXPECT_EQ(link.why(), "a symbolic link, not followed");
  // No writer ever opens the FIFO: a reader that waited on it would hang here.
  outcome fifo = readFileText(root.path() + "/fifo", text);
  EXPECT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.why(), "not a regular file");
  // Both reads share this string, so it also shows that the link target's "secret" never reached
  // the caller.
  EXPECT_EQ(text, "");
}
#endif
