// Reading a file as the service's user would: plugin-host --check, run as
// root, must not pass a file that root can read and the service cannot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"

namespace vorn {
namespace host {

// Who the service reads its files as.
struct serviceReader {
  // False: the check's own user (not root, or the folder is root's, or Windows,
  // where the service runs as LocalSystem).
  bool someoneElse = false;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // the supplementary groups, the primary one among them
  std::string user;              // its name, or the number when it has none
  std::string group;             // the primary group's name, or the number
  // Whether it is the folder's owner (the service's user) that reads; false
  // when the check runs as someone else who is not root.
  bool ownsFolder = false;
};

// The owner of folder (the data root, which an installation makes the
// service's user's: _sso-customization in the Debian package) when this
// process runs as root and folder is another user's; else this process's
// own user, with its names.
serviceReader readerOwning(const std::string& folder);

// A failure, saying why, when reader could not open path and read it to its
// end (a missing file is no failure here: what reads it says so). Tried in
// a child process that takes on the reader's user and groups.
outcome readableBy(const serviceReader& reader, const std::string& path);

}  // namespace host
}  // namespace vorn
