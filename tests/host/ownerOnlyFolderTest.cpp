// The folders plugin-host --provision makes for secrets: open to their owner
// only when made, set so again when found open, and never a link or a file
// taken for one. Runs here and under wine (the Windows rights).
#include <gtest/gtest.h>

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fileSystem.h"
#include "platform/ownerOnlyFolder.h"
#include "tempDataRoot.h"

using namespace vorn;
using namespace vorn::host;
using vorn::testSupport::makeDirs;
using vorn::testSupport::tempDataRoot;
using vorn::testSupport::writeFile;

namespace {

// A folder below the test's data root, which is removed after the test
// (under wine the data root is the prefix's C:\ProgramData itself).
std::string below(const tempDataRoot& root, const char* name) {
  std::string base = root.path() + kPathSeparator + "zazurudiroz";
  makeDirs(base);
  return base + kPathSeparator + name;
}

#ifdef _WIN32
// Wine keeps a file's rights as its POSIX mode; SetNamedSecurityInfo on an
// existing folder does not take the others' access away again there, as
// Windows does.
bool underWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The folder's DACL in SDDL; "WD" (everyone), "BU" (the users) and "AU" (the
// authenticated users) are the others. Wine reads the DACL back from the
// folder's POSIX mode: an open folder shows such an entry there too.
bool othersMayEnter(const std::string& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "no rights readable on " << folder;
    return true;
  }
  char* text = nullptr;
  bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorA(
                       descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) != 0;
  std::string sddl = converted ? text : "";
  LocalFree(text);
  LocalFree(descriptor);
  if (!converted || sddl.rfind("D:", 0) != 0 || sddl == "D:") return true;  // none is all
  for (const char* others : {";WD)", ";BU)", ";AU)"}) {
    if (sddl.find(others) != std::string::npos) return true;
  }
  return false;
}

void openUp(const std::string& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  EXPECT_EQ(SetNamedSecurityInfoA(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(descriptor);
}
#else
bool underWine() { return false; }

bool othersMayEnter(const std::string& folder) {
  struct stat status {};
  EXPECT_EQ(lstat(folder.c_str(), &status), 0) << folder;
  return !S_ISDIR(status.st_mode) || (status.st_mode & 0077) != 0;
}

void openUp(const std::string& folder) { ASSERT_EQ(chmod(folder.c_str(), 0777), 0); }
#endif

}  // namespace

TEST(ownerOnlyFolder, madeOwnerOnlyAndSetSoAgainWhenFoundOpen) {
  tempDataRoot root;
  const std::string folder = below(root, "secrets");
  outcome made = makeOwnerOnlyFolder(folder);
  ASSERT_TRUE(made) << made.why();
  EXPECT_FALSE(othersMayEnter(folder));
  if (underWine())
    GTEST_SKIP() << "wine does not take others' access to an existing folder away again";
  openUp(folder);
  ASSERT_TRUE(othersMayEnter(folder)) << "the control: a folder opened up is seen open";
  made = makeOwnerOnlyFolder(folder);
  ASSERT_TRUE(made) << made.why();
  EXPECT_FALSE(othersMayEnter(folder));
}

TEST(ownerOnlyFolder, aFileOrALinkAtThePathIsRefusedAndLeftAsItIs) {
  tempDataRoot root;
  const std::string file = below(root, "notAFolder");
  writeFile(file, "kept");
  outcome refused = makeOwnerOnlyFolder(file);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.why().find("not a folder"), std::string::npos) << refused.why();
  EXPECT_EQ(testSupport::readFile(file), "kept");
#ifndef _WIN32
  const std::string target = below(root, "elsewhere");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  const std::string link = below(root, "planted");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(makeOwnerOnlyFolder(link));
  struct stat status {};
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u) << "what the link points to keeps its mode";
#endif
}

TEST(ownerOnlyFolder, aFolderWhoseParentIsMissingIsNotMade) {
  tempDataRoot root;
  outcome refused = makeOwnerOnlyFolder(below(root, "missing") + kPathSeparator + "child");
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.why().empty());
}
