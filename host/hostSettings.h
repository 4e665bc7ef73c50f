#pragma once

#include <set>
#include <string>
#include <vector>

namespace vorn {
namespace host {

// One application that may log in to the host.
struct applicationCredentials {
  std::string appName;
  std::string appID;
  std::string token;
  // What its sessions may do (applicationRights.h); without a list, everything.
  bool rightsListed = false;
  std::set<std::string> rights{};
};

// {"applications": [{"appName": "...", "appID": "...", "token": "...",
// "rights": ["configureEndpoints", ...]}]}, rights optional.
// False with a reason when the file is unreadable or malformed, or names a right
// that does not exist.
bool readHostSettings(const std::string& path, std::vector<applicationCredentials>& out,
                      std::string& reason);

}  // namespace host
}  // namespace vorn
