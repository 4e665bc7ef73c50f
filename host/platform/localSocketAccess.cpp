#include "localSocketAccess.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

bool checkLocalSocketAccess(const localSocketAccess&, std::string& reason) {
  reason = "the local admin socket is not available on Windows";
  return false;
}
bool clearLocalSocketPath(const std::string&, std::string& reason) {
  reason = "the local admin socket is not available on Windows";
  return false;
}
bool restrictLocalSocket(const std::string&, const localSocketAccess&, std::string& reason) {
  reason = "the local admin socket is not available on Windows";
  return false;
}
bool localPeerAllowed(THRIFT_SOCKET, const localSocketAccess&, std::string& who) {
  who = "a peer";
  return false;
}

#else

namespace {

// The group's id, or false when there is no such group.
bool groupId(const std::string& name, gid_t& id) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  id = found->gr_gid;
  return true;
}

// True when the user is in the group, as its primary group or a supplementary one.
bool userInGroup(uid_t uid, gid_t primary, gid_t wanted) {
  if (primary == wanted) return true;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == wanted) return true;
  }
  return false;
}

// True when a server answers at the socket path.
bool somebodyListens(const std::string& path) {
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool answered = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return answered;
}

}  // namespace

bool checkLocalSocketAccess(const localSocketAccess& access, std::string& reason) {
  gid_t id = 0;
  if (!access.adminGroup.empty() && !groupId(access.adminGroup, id)) {
    reason = "there is no group named " + access.adminGroup;
    return false;
  }
  return true;
}

bool clearLocalSocketPath(const std::string& path, std::string& reason) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    reason = path + ": the path is too long for a Unix-domain socket";
    return false;
  }
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    reason = path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISSOCK(status.st_mode)) {
    reason = path + " exists and is not a socket: it is left alone";
    return false;
  }
  if (somebodyListens(path)) {
    reason = path + ": another server answers there";
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    reason = path + ": cannot remove the socket left there: " + strerror(errno);
    return false;
  }
  return true;
}

bool restrictLocalSocket(const std::string& path, const localSocketAccess& access,
                         std::string& reason) {
  gid_t id = 0;
  bool grouped = !access.adminGroup.empty() && groupId(access.adminGroup, id);
  if (grouped && chown(path.c_str(), static_cast<uid_t>(-1), id) != 0) {
    int error = errno;
    reason = path + ": cannot give the socket to the group " + access.adminGroup + ": " +
             strerror(error);
    // Only a member may give a file to a group, and the installed unit's system-call
    // filter keeps chown out unless the drop-in that adds the group lets it in.
    if (error == EPERM) {
      reason +=
          " (plugin-host's user is not in that group, or may not chown; for the installed "
          "service: SupplementaryGroups=" +
          access.adminGroup + " and SystemCallFilter=@chown in systemctl edit sso-customization)";
    }
    return false;
  }
  if (chmod(path.c_str(), grouped ? 0660 : 0600) != 0) {
    reason = path + ": cannot set the socket's mode: " + strerror(errno);
    return false;
  }
  return true;
}

bool localPeerAllowed(THRIFT_SOCKET connection, const localSocketAccess& access, std::string& who) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    who = "a peer whose credentials cannot be read";
    return false;
  }
  who = "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")";
  if (peer.uid == 0 || peer.uid == geteuid()) return true;
  gid_t wanted = 0;
  return !access.adminGroup.empty() && groupId(access.adminGroup, wanted) &&
         userInGroup(peer.uid, peer.gid, wanted);
}

#endif

}  // namespace host
}  // namespace vorn
