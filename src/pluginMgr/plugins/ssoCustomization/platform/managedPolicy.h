// Group Policy's endpoints: the values of the registry key
// HKLM\SOFTWARE\Policies\sso-customization\Endpoints (value name: appName,
// REG_SZ data: the URL, isHttps from its scheme), and a watch that calls back
// when the policy keys change. Windows alone has them; elsewhere the key is
// never there and the watch never calls.
#pragma once

#include <functional>
#include <memory>

#include "loginSettings.h"
#include "managedEndpoints.h"

namespace vorn {
namespace ssoCustomization {

// The key's path below HKEY_LOCAL_MACHINE.
constexpr const char* kPolicySettingsKey = "SOFTWARE\\Policies\\sso-customization";
constexpr const char* kPolicyEndpointsKey = "SOFTWARE\\Policies\\sso-customization\\Endpoints";

// Adds the key's values to set (source kPolicySource); a value that is not a
// usable REG_SZ is refused with a line naming it.
void readPolicyEndpoints(managedSet& set);

// The policy key's own values: logoutRetryMinutes (REG_DWORD, 0 to 1440) and
// proxy (REG_SZ), each set in settings where present; one given otherwise is
// named in settings.problems and left as the file has it.
void readPolicySettings(transferSettings& settings);

// Calls changed on a thread of its own each time the policy keys change,
// from start until stop (which returns within a second).
class tPolicyWatch {
 public:
  tPolicyWatch();
  ~tPolicyWatch();
  tPolicyWatch(const tPolicyWatch&) = delete;
  tPolicyWatch& operator=(const tPolicyWatch&) = delete;

  void start(std::function<void()> changed);
  void stop();

 private:
  struct state;
  std::unique_ptr<state> mState;
};

}  // namespace ssoCustomization
}  // namespace vorn
