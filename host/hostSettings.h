#pragma once

#include <set>
#include <string>
#include <vector>

#include "outcome.h"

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
// A failure (saying why) when the file is unreadable or malformed, or names a
// right that does not exist.
outcome readHostSettings(const std::string& path, std::vector<applicationCredentials>& out);

}  // namespace host
}  // namespace vorn
