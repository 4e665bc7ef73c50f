/*
 * Gives the rest of the host one set of functions for its admin channel, with the platform chosen
 * when it is built. The Windows half makes a named pipe server and checks pipe names; the other
 * half makes a guarded Unix-domain socket and refuses pipe names. Access settings matter only to
 * the socket, since the pipe builds its own access list.
 */
#include "platform/adminChannel.h"

#ifdef _WIN32
#include "platform/adminPipeServer.h"
#else
#include "rpc/guardedSocket.h"
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

namespace {
constexpr const char* kPipePrefix = "\\\\.\\pipe\\";
// Windows' limit for the whole name, prefix included.
constexpr size_t kLongestPipeName = 256;
}  // namespace

std::shared_ptr<apache::thrift::transport::TServerTransport> adminChannelServer(
    const std::string& where, const localSocketAccess&,
    std::shared_ptr<connectionRegistry> registry) {
  return std::make_shared<guardedPipeServer>(where, std::move(registry));
}

void removeAdminChannel(const std::string&) {}

std::string adminChannelKind() { return "the admin pipe"; }

std::string adminChannelServedLine(const std::string& where, const localSocketAccess&) {
  return "listening on the admin pipe " + where +
         " (LocalSystem, the Administrators, plugin-host's user)";
}

outcome adminPipeName(const std::string& given, std::string& name) {
  std::string prefix(kPipePrefix);
  // Both spellings end up the same: sso and \\.\pipe\sso each leave sso here and give \\.\pipe\sso
  // below. The prefix takes 9 of the 256 characters, so NAME may have 247 at most.
  std::string bare =
      given.compare(0, prefix.size(), prefix) == 0 ? given.substr(prefix.size()) : given;
  if (bare.empty() || bare.find('\\') != std::string::npos ||
      prefix.size() + bare.size() > kLongestPipeName) {
    return outcome::failure("--admin-pipe wants \\\\.\\pipe\\NAME (NAME without a backslash, " +
                            std::to_string(kLongestPipeName) +
                            " characters in all at most), got '" + given + "'");
  }
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not negative and taken for
  // control characters.
  for (unsigned char c : bare) {
    if (c < 0x20) return outcome::failure("--admin-pipe: a control character in the name");
  }
  name = prefix + bare;
  return outcome::success();
}

#else

std::shared_ptr<apache::thrift::transport::TServerTransport> adminChannelServer(
    const std::string& where, const localSocketAccess& access,
    std::shared_ptr<connectionRegistry> registry) {
  return std::make_shared<guardedServerSocket>(where, access, std::move(registry));
}

void removeAdminChannel(const std::string& where) {
  // Only there because the call wants it; its text is dropped, so nothing is reported from here.
  std::string leftAlone;
  clearLocalSocketPath(where, leftAlone);
}

std::string adminChannelKind() { return "the admin socket"; }

std::string adminChannelServedLine(const std::string& where, const localSocketAccess& access) {
  return "listening on the admin socket " + where + " (root, plugin-host's user" +
         (access.adminGroup.empty() ? std::string() : ", the group " + access.adminGroup) + ")";
}

outcome adminPipeName(const std::string&, std::string&) {
  return outcome::failure(
      "--admin-pipe: named pipes are the admin channel on Windows; here it is "
      "a Unix-domain socket (--admin-socket)");
}

#endif

std::string adminChannelName(const std::string& where) { return adminChannelKind() + " " + where; }

}  // namespace host
}  // namespace vorn
