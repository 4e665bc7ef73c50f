#pragma once

#include <string>
#include <vector>

namespace vorn {
namespace host {

// One application that may log in to the host.
struct applicationCredentials {
  std::string appName;
  std::string appID;
  std::string token;
};

// {"applications": [{"appName": "...", "appID": "...", "token": "..."}]}.
// False with a reason when the file is unreadable or malformed.
bool readHostSettings(const std::string& path, std::vector<applicationCredentials>& out,
                      std::string& reason);

}  // namespace host
}  // namespace vorn
