/*
 * Makes one folder with restricted rights, or restores those rights on a folder that is already
 * there. Both builds try to create first and treat "already exists" as a separate case, so the
 * rights are part of the creation and not added afterwards. An existing path is changed only after
 * it proves to be a real folder, and each failure comes back as text in the outcome.
 */
#include "ownerOnlyFolder.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

namespace {

// "P": nothing inherited from above; OICI: files and folders inside inherit
// the entries; SY = LocalSystem, BA = Administrators.
constexpr const char* kOwnerOnlyFolderDescriptor = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

std::string lastError(const char* what) {
  return what + std::string(" failed, error ") + std::to_string(GetLastError());
}

}  // namespace

outcome makeOwnerOnlyFolder(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          kOwnerOnlyFolderDescriptor, SDDL_REVISION_1, &descriptor, nullptr)) {
    return outcome::failure(lastError("building the owner-only rights"));
  }
  std::string reason;
  // Windows applies these rights only to a folder this call creates; an existing one keeps its old
  // list and needs the branch below.
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  bool made = CreateDirectoryA(path.c_str(), &security) != 0;
  bool ok = made;
  if (!made && GetLastError() == ERROR_ALREADY_EXISTS) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    // A junction or symbolic link to a folder carries the directory bit as well, so the reparse
    // bit needs its own test.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      reason = path + " is not a folder of its own (a file or a link)";
    } else {
      BOOL present = FALSE;
      BOOL defaulted = FALSE;
      PACL dacl = nullptr;
      // Reported as the reason if no DACL can be taken from the descriptor.
      DWORD result = ERROR_INVALID_SECURITY_DESCR;
      if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
        // The call takes the bare list, not the descriptor's "P", so the PROTECTED flag must say
        // again that nothing is inherited from above.
        result =
            SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr);
      }
      ok = result == ERROR_SUCCESS;
      if (!ok)
        reason =
            "setting owner-only rights on " + path + " failed, error " + std::to_string(result);
    }
  } else if (!made) {
    reason = lastError(("creating " + path).c_str());
  }
  // The dacl pointer leads into this block, so it is freed only after its last use.
  LocalFree(descriptor);
  return ok ? outcome::success() : outcome::failure(reason);
}

#else

outcome makeOwnerOnlyFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return outcome::success();
  if (errno != EEXIST) return outcome::failure("creating " + path + " failed: " + strerror(errno));
  struct stat status;
  // lstat looks at the link itself, so a link to a folder fails here; stat would follow it.
  if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return outcome::failure(path + " is not a folder of its own (a file or a link)");
  }
  if (chmod(path.c_str(), 0700) != 0) {
    return outcome::failure("setting mode 0700 on " + path + " failed: " + strerror(errno));
  }
  return outcome::success();
}

#endif

}  // namespace host
}  // namespace vorn
