/*
 * Reads a process's access token and reduces it to a SID text and three flags. identifyProcess
 * opens the process, then its token, copies the user's SID out, and compares it with the SID
 * thisProcessUser reads the same way for the calling process. The caller's result is filled in
 * only after both reads succeed, so on failure it stays as it was.
 */
#include "platform/processIdentity.h"

#ifdef _WIN32
#include "platform/windowsHeaders.h"
#include <sddl.h>

#include "platform/ownedHandle.h"

namespace vorn {
namespace host {

namespace {

// Call it straight after the failing call: a later Windows call may replace the thread's last
// error.
std::string errorText(const std::string& what) {
  return what + " (error " + std::to_string(GetLastError()) + ")";
}

// One kind of the token's information, or empty when it cannot be read.
std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  // The first call has no buffer and fails by design; it only reports the size needed for the
  // second.
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
  return buffer;
}

// ConvertSidToStringSidA allocates the text, so it is copied and then released with LocalFree.
std::string sidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "an unreadable SID";
  std::string result(text);
  LocalFree(text);
  return result;
}

// The Sid pointer leads into the information buffer, which ends with this function, so the SID's
// bytes are copied out. S-1-5-18 has one sub-authority and takes 8 + 4 = 12 bytes.
outcome tokenUser(HANDLE token, std::vector<BYTE>& user) {
  std::vector<BYTE> information = tokenInformation(token, TokenUser);
  if (information.empty()) return outcome::failure(errorText("the token's user cannot be read"));
  PSID sid = reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid;
  user.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
  return outcome::success();
}

// An enabled Administrators entry: a filtered token (an administrator not
// elevated under UAC) holds it for denying only, which grants nothing.
bool holdsAdministrators(HANDLE token) {
  std::vector<BYTE> information = tokenInformation(token, TokenGroups);
  // An unreadable group list counts as no administrator, so a failed read grants nothing.
  if (information.empty()) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(information.data());
  for (DWORD index = 0; index < groups->GroupCount; ++index) {
    const SID_AND_ATTRIBUTES& group = groups->Groups[index];
    if ((group.Attributes & SE_GROUP_ENABLED) == 0 ||
        (group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0) {
      continue;
    }
    if (IsWellKnownSid(group.Sid, WinBuiltinAdministratorsSid)) return true;
  }
  return false;
}

}  // namespace

outcome thisProcessUser(std::vector<unsigned char>& sid) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return outcome::failure(errorText("this process's token cannot be opened"));
  }
  ownedHandle token(raw);
  return tokenUser(token.get(), sid);
}

outcome identifyProcess(unsigned long pid, processIdentity& who) {
  ownedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return outcome::failure(errorText("the process cannot be opened"));
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) {
    // The text is built before ownedHandle closes the process, so CloseHandle cannot change the
    // error reported.
    return outcome::failure(errorText("its token cannot be opened"));
  }
  ownedHandle token(raw);
  std::vector<BYTE> user;
  outcome read = tokenUser(token.get(), user);
  if (!read) return read;
  std::vector<BYTE> mine;
  read = thisProcessUser(mine);
  if (!read) return read;
  who.user = sidText(user.data());
  who.system = IsWellKnownSid(user.data(), WinLocalSystemSid) != FALSE;
  who.administrator = holdsAdministrators(token.get());
  // EqualSid compares the binary SIDs, so no account name has to be looked up.
  who.thisUser = EqualSid(user.data(), mine.data()) != FALSE;
  return outcome::success();
}

std::string describeProcess(unsigned long pid, const processIdentity& who) {
  return "user " + who.user + " (pid " + std::to_string(pid) + ")";
}

}  // namespace host
}  // namespace vorn

#endif
