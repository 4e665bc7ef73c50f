// Who runs a process, as its access token says. The two ends of the admin
// pipe each trust only LocalSystem, the Administrators and their own user:
// the host asks it of the client that connected, ssoctl of the server it
// reached, before a byte of a login is sent. Windows only (the Unix-domain
// socket asks the kernel for the peer's uid instead).
#pragma once

#include <string>
#include <vector>

#include "outcome.h"

namespace vorn {
namespace host {

struct processIdentity {
  // The user's SID as text (S-1-5-18, S-1-5-21-...): looking a name up may ask
  // a domain controller, which no connection may wait for.
  std::string user;
  bool system = false;         // LocalSystem
  bool administrator = false;  // the Administrators group enabled in its token (elevated)
  bool thisUser = false;       // the user this process runs as
};

// Reads the identity of process pid from its token.
outcome identifyProcess(unsigned long pid, processIdentity& who);

// The SID of the user this process runs as, as bytes.
outcome thisProcessUser(std::vector<unsigned char>& sid);

// "user S-1-5-... (pid P)", for a line.
std::string describeProcess(unsigned long pid, const processIdentity& who);

}  // namespace host
}  // namespace vorn
