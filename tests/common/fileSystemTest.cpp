#include <gtest/gtest.h>

#include "fileSystem.h"
#include "tempDataRoot.h"

using namespace vorn;
using vorn::testSupport::tempDataRoot;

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
  setenv("ProgramData", (root.path() + "/missing/common").c_str(), 1);
  std::string dir = getAppDataDir();
  EXPECT_EQ(dir, root.path() + "/missing/common/zazurudiroz/");
  EXPECT_TRUE(isPathExist(root.path() + "/missing/common"));
}

TEST(getAppDataDir, fallsBackToVarLibWithoutProgramData) {
  unsetenv("ProgramData");
  EXPECT_EQ(getAppDataDir(), "/var/lib/zazurudiroz/");
}
#endif
