// Files holding secrets are readable by their owner only, however they are
// written, and are never written through a link planted at their path.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fileSystem.h"
#include "ownedFile.h"
#include "platform/durableFile.h"
#include "platform/ownerOnlyAccess.h"
#include "platform/safeOpen.h"
#include "tempDataRoot.h"

using namespace vorn;
using vorn::testSupport::tempDataRoot;

namespace {

#ifdef _WIN32
// Whether the file's DACL, read back, lets everyone or every user in. Wine
// keeps no DACL of its own: it reads one back from the file's POSIX mode, in
// which case a file open to others shows an Everyone entry.
bool leftOpenToOthers(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "no security information for " << path;
    return true;
  }
  bool open = dacl == nullptr;  // a null DACL grants everything to everyone
  WELL_KNOWN_SID_TYPE others[] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid};
  for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, index, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
    for (WELL_KNOWN_SID_TYPE other : others) open = open || IsWellKnownSid(sid, other);
  }
  LocalFree(descriptor);
  return open;
}
#else
bool leftOpenToOthers(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
  return (info.st_mode & 0077) != 0;
}
#endif

}  // namespace

TEST(ownerOnlyFiles, everyWayOfWritingASecretLeavesItToItsOwner) {
  struct row {
    const char* how;
    std::function<bool(const std::string&)> write;
  } rows[] = {
      {"createOwnerOnlyFile",
       [](const std::string& path) {
         ownedFile file(createOwnerOnlyFile(path));
         return file != nullptr && fputs("secret", file.get()) >= 0 && closeFile(file);
       }},
      {"replaceFileContent",
       [](const std::string& path) { return replaceFileContent(path, "{\"secret\": 1}"); }},
      {"openRegularFileForAppending",
       [](const std::string& path) {
         ownedFile file = std::move(openRegularFileForAppending(path, kOwnerOnlyMode).file);
         return file != nullptr && fputs("secret\n", file.get()) >= 0 && closeFile(file);
       }},
  };
  tempDataRoot root;
  for (const row& r : rows) {
    // The plain file beside it shows the check can fail: it is open to others.
    std::string path = root.path() + "/" + r.how;
    testSupport::writeFile(path + ".plain", "x");
#ifndef _WIN32
    chmod((path + ".plain").c_str(), 0644);
#endif
    ASSERT_TRUE(r.write(path)) << r.how;
    EXPECT_FALSE(leftOpenToOthers(path)) << r.how;
    EXPECT_TRUE(leftOpenToOthers(path + ".plain")) << r.how;
  }
}

TEST(ownerOnlyFiles, aFileAlreadyThereIsReplacedNotReused) {
  tempDataRoot root;
  std::string path = root.path() + "/archive.zip";
  testSupport::writeFile(path, "someone else's file, open to all");
  ownedFile file(createOwnerOnlyFile(path));
  ASSERT_NE(file, nullptr);
  fputs("new", file.get());
  file.reset();
  EXPECT_EQ(testSupport::readFile(path), "new");
  EXPECT_FALSE(leftOpenToOthers(path));
}

#ifndef _WIN32
TEST(ownerOnlyFiles, aLinkPlantedAtThePathIsRemovedAndWhatItPointsToIsLeftAlone) {
  tempDataRoot root;
  std::string target = root.path() + "/target";
  std::string path = root.path() + "/archive.zip";
  testSupport::writeFile(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ownedFile file(createOwnerOnlyFile(path));
  ASSERT_NE(file, nullptr);
  fputs("new", file.get());
  file.reset();
  EXPECT_EQ(testSupport::readFile(target), "precious");
  EXPECT_EQ(testSupport::readFile(path), "new");
  EXPECT_FALSE(leftOpenToOthers(path));
}

TEST(createDir, makesFoldersOpenToOwnerAndGroupOnly) {
  tempDataRoot root;
  ASSERT_TRUE(createDir(root.path() + "/data/log/"));
  for (const char* level : {"/data", "/data/log"}) {
    struct stat info {};
    ASSERT_EQ(stat((root.path() + level).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0027, 0u) << level;  // nothing for others, no writing for the group
  }
}

// A replace makes the file with exactly the mode asked, whatever the umask:
// where the umask in force would cut bits of it they are set again; where it
// cuts none the mode given at creation stands as it is.
TEST(ownerOnlyFiles, aFileIsCreatedWithItsExactModeWhetherTheUmaskCutsBitsOrNot) {
  struct row {
    mode_t umaskInForce;
    int mode;
  } rows[] = {{022, 0644}, {077, 0644}, {027, 0640}, {0, 0600}, {0177, 0600}};
  tempDataRoot root;
  mode_t before = umask(0);
  umask(before);
  EXPECT_EQ(processUmask(), static_cast<int>(before));
  for (const row& r : rows) {
    std::string path =
        root.path() + "/created-" + std::to_string(r.umaskInForce) + "-" + std::to_string(r.mode);
    umask(r.umaskInForce);
    int fd = createDescriptorAnew(path, r.mode, static_cast<int>(r.umaskInForce));
    umask(before);
    ASSERT_GE(fd, 0) << path;
    struct stat info {};
    EXPECT_EQ(fstat(fd, &info), 0);
    close(fd);
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(r.mode)) << path;
  }
}

// The replaced file holds the text byte for byte, with the mode asked, and
// no temporary file is left beside it.
TEST(ownerOnlyFiles, aReplacedFileHoldsTheTextByteForByteWithItsMode) {
  tempDataRoot root;
  std::string path = root.path() + "/SSOconf.ini";
  testSupport::writeFile(path, "old");
  std::string text = "{\n  \"app\": {\n    \"url\": \"http://127.0.0.1/\"\n  }\n}";
  text += std::string(70000, 'x');  // past one write's usual size
  for (int mode : {0600, 0644}) {
    ASSERT_TRUE(replaceFileContent(path, text, mode)) << mode;
    EXPECT_EQ(testSupport::readFile(path), text);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(mode));
    EXPECT_FALSE(isPathExist(path + ".tmp"));
  }
  // The stamp it answers is the file's after the rename; a file found
  // changed just before the rename is left as it is.
  fileStamp written;
  EXPECT_EQ(replaceFileContentUnlessChanged(
                path, "{}", [] { return true; }, &written),
            replaceOutcome::replaced);
  EXPECT_EQ(written, stampOfFile(path));
  EXPECT_EQ(replaceFileContentUnlessChanged(
                path, "{\"lost\": 1}", [] { return false; }, &written),
            replaceOutcome::changedMeanwhile);
  EXPECT_EQ(testSupport::readFile(path), "{}");
  EXPECT_FALSE(isPathExist(path + ".tmp"));
}
#endif
