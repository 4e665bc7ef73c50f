#include "localSocketAccess.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "logText.h"
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

bool checkLocalSocketAccess(const std::string&, const localSocketAccess&, std::string& reason) {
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
  // A missing group shows as a return of 0 with found left null, so both are tested.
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
  // When the array is too small the call fails and puts the needed number in count: with 100
  // groups the first call fails, the array grows from 64 to 100 and the second call fills it.
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == wanted) return true;
  }
  return false;
}

// Whether anybody answers on the socket at path, tried without waiting (a
// full queue counts as an answer).
enum class socketAnswer { listening, nobody, cannotTell };

socketAnswer tryConnecting(const std::string& path, std::string& who) {
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) {
    who = strerror(errno);
    return socketAnswer::cannotTell;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  socketAnswer answer = socketAnswer::listening;
  if (connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer) {
      who = "uid " + std::to_string(peer.uid) + ", pid " + std::to_string(peer.pid);
    }
  } else if (errno == EAGAIN) {
    who = "its queue is full";
  } else if (errno == ECONNREFUSED) {
    answer = socketAnswer::nobody;
  } else {
    who = strerror(errno);
    answer = socketAnswer::cannotTell;
  }
  close(probe);
  return answer;
}

// What is at path, for a line: "a directory", "a symbolic link to X", ...
std::string whatIsThere(const std::string& path, const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISREG(status.st_mode)) return "a regular file";
  if (S_ISLNK(status.st_mode)) {
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) return "a symbolic link";
    return "a symbolic link to " + outsideText(std::string(target, static_cast<size_t>(length)));
  }
  return "a device or special file";
}

}  // namespace

bool checkLocalSocketAccess(const std::string& path, const localSocketAccess& access,
                            std::string& reason) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    reason = path + ": the path is too long for a Unix-domain socket";
    return false;
  }
  gid_t id = 0;
  if (!access.adminGroup.empty() && !groupId(access.adminGroup, id)) {
    reason = "there is no group named " + access.adminGroup;
    return false;
  }
  return true;
}

bool clearLocalSocketPath(const std::string& path, std::string& reason) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    reason = "the path is too long for a Unix-domain socket";
    return false;
  }
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    reason = strerror(errno);
    return false;
  }
  constexpr const char* kLeftAlone = " is there (it is left alone)";
  if (!S_ISSOCK(status.st_mode)) {
    reason = whatIsThere(path, status) + kLeftAlone;
    return false;
  }
  std::string owner = "uid " + std::to_string(status.st_uid);
  std::string who;
  switch (tryConnecting(path, who)) {
    case socketAnswer::listening:
      // Its listener's uid and pid when it answered, else the file's owner.
      reason = "a socket another process listens on is there (" +
               (who.rfind("uid ", 0) == 0 ? who : owner + (who.empty() ? "" : ", " + who)) + ")";
      return false;
    case socketAnswer::cannotTell:
      reason = "a socket of " + owner + " is there, which cannot be tried (" + who +
               "; it is left alone)";
      return false;
    case socketAnswer::nobody:
      break;
  }
  // Left by a host of this user that is gone. Anybody else's is not ours to remove.
  if (status.st_uid != geteuid()) {
    reason = "a socket of " + owner +
             " that nobody listens on is there (it is left alone: only a socket of plugin-host's "
             "own user is removed)";
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    reason = std::string("cannot remove the socket left there: ") + strerror(errno);
    return false;
  }
  return true;
}

bool restrictLocalSocket(const std::string& path, const localSocketAccess& access,
                         std::string& reason) {
  gid_t id = 0;
  bool grouped = !access.adminGroup.empty() && groupId(access.adminGroup, id);
  // Neither call follows a symbolic link put at path since the bind.
  if (grouped && lchown(path.c_str(), static_cast<uid_t>(-1), id) != 0) {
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
  if (fchmodat(AT_FDCWD, path.c_str(), grouped ? 0660 : 0600, AT_SYMLINK_NOFOLLOW) != 0) {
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
  // Filled in before the decision, so that a refused peer can be named too.
  who = "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")";
  if (peer.uid == 0 || peer.uid == geteuid()) return true;
  gid_t wanted = 0;
  return !access.adminGroup.empty() && groupId(access.adminGroup, wanted) &&
         userInGroup(peer.uid, peer.gid, wanted);
}

#endif

}  // namespace host
}  // namespace vorn
