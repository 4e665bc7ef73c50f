#include "platform/serviceReader.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

serviceReader readerOwning(const std::string& /*folder*/) {
  serviceReader reader;
  reader.ownsFolder = true;  // the check runs elevated, as the service does
  return reader;
}

outcome readableBy(const serviceReader& /*reader*/, const std::string& /*path*/) {
  return outcome::success();
}

#else

namespace {

std::string userName(uid_t uid) {
  passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
  group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

}  // namespace

serviceReader readerOwning(const std::string& folder) {
  serviceReader reader;
  struct stat owner {};
  bool found = stat(folder.c_str(), &owner) == 0;
  bool otherOwner = geteuid() == 0 && found && owner.st_uid != 0;
  reader.someoneElse = otherOwner;
  reader.ownsFolder = found && (otherOwner || owner.st_uid == geteuid());
  reader.uid = otherOwner ? owner.st_uid : geteuid();
  reader.gid = otherOwner ? owner.st_gid : getegid();
  reader.user = userName(reader.uid);
  reader.group = groupName(reader.gid);
  reader.groups = {reader.gid};
  if (!otherOwner) return reader;
  passwd* entry = getpwuid(reader.uid);
  if (entry == nullptr) return reader;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(entry->pw_name, reader.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    getgrouplist(entry->pw_name, reader.gid, groups.data(), &count);
  }
  groups.resize(static_cast<size_t>(count));
  reader.groups.assign(groups.begin(), groups.end());
  return reader;
}

outcome readableBy(const serviceReader& reader, const std::string& path) {
  if (!reader.someoneElse) return outcome::success();
  // Everything the child needs is made before the fork: it makes system calls only.
  std::vector<gid_t> groups(reader.groups.begin(), reader.groups.end());
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) {
    return outcome::failure(std::string("cannot check as ") + reader.user + ": " + strerror(errno));
  }
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(answer[0]);
    close(answer[1]);
    return outcome::failure(std::string("cannot check as ") + reader.user + ": " + strerror(error));
  }
  if (child == 0) {
    int error = 0;
    if (setgroups(groups.size(), groups.data()) != 0 ||
        setresgid(reader.gid, reader.gid, reader.gid) != 0 ||
        setresuid(reader.uid, reader.uid, reader.uid) != 0) {
      error = errno != 0 ? errno : EPERM;
    } else {
      // As the plug-in opens it: no link followed, no wait on a FIFO.
      int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      struct stat info {};
      if (fd < 0) {
        error = errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : errno;
      } else if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // As much as the plug-in reads of such a file at most: enough to meet a
        // read error, never a gigabyte that a hand made.
        constexpr ssize_t kReadAtMost = 16 << 20;
        char chunk[65536];
        ssize_t got = 0;
        for (ssize_t total = 0; total < kReadAtMost; total += got) {
          if ((got = read(fd, chunk, sizeof chunk)) <= 0) break;
        }
        if (got < 0) error = errno;
      }
    }
    ssize_t sent = write(answer[1], &error, sizeof error);
    _exit(sent == static_cast<ssize_t>(sizeof error) ? 0 : 1);
  }
  close(answer[1]);
  int error = 0;
  ssize_t got = read(answer[0], &error, sizeof error);
  close(answer[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof error)) {
    return outcome::failure("the check as " + reader.user + " ended without an answer");
  }
  if (error != 0) return outcome::failure(strerror(error));
  return outcome::success();
}

#endif

}  // namespace host
}  // namespace vorn
