// Endpoints a fleet's management sets: Group Policy's registry key on Windows
// and the files of a drop-in folder (Ansible, Salt, Puppet). They are applied
// into SSOconf.ini as setURL writes an endpoint, with a third member naming
// their source, so the file stays the one list the plug-in reads; an
// application so managed is not changed or removed by setURL or request 20.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vorn {
namespace ssoCustomization {

// The member of an SSOconf.ini entry that names the source managing it.
constexpr const char* kManagedByMember = "managedBy";
// The source named for the Group Policy key's values.
constexpr const char* kPolicySource = "policy";
// At most this many managed applications are taken; more are refused with a line.
constexpr size_t kMaxManagedEndpoints = 10000;
// At most this many files of the drop-in folder are read, each of at most kMaxManagedFileBytes.
constexpr size_t kMaxManagedFiles = 1000;
constexpr long long kMaxManagedFileBytes = 1LL << 20;

struct managedEndpoint {
  int32_t isHttps = 0;
  std::string url;
  std::string source;  // kPolicySource or the drop-in file's path
};

// What the sources say now.
struct managedSet {
  std::map<std::string, managedEndpoint> endpoints;
  // Sources that could not be read whole (a broken file, a folder that cannot
  // be listed, a value that is refused): what they managed before stays as it is.
  std::set<std::string> unreadable;
  // Whether a drop-in folder is named could not be read (settings.json missing
  // or damaged): every file source counts as unreadable.
  bool unknownFolders = false;
  // One line each: what was refused and why (the file or value named).
  std::vector<std::string> refusals;
};

// Adds one application of a source, or a refusal naming it; isHttps is the
// text "0" or "1" (empty: from the URL's scheme). False when refused.
bool addManagedEndpoint(managedSet& set, const std::string& source, const std::string& appName,
                        const std::string& url, const std::string& isHttps);

// Every "*.json" regular file of the folder, in name order, each an object of
// appName -> {"url", "isHttps"} as in SSOconf.ini. A folder that does not exist
// manages nothing; one that cannot be listed is unreadable as a whole.
void readManagedFolder(const std::string& folder, managedSet& set);

// The applications managed now and by what, for the requests that change
// endpoints. An apply holds it exclusively while it changes the configuration;
// a change by a request holds it shared from its check to its end.
class tManagedEndpoints {
 public:
  std::shared_mutex& applyLock() { return mApplyLock; }
  // Under applyLock (either way): the source managing the application, or empty.
  std::string sourceOf(const std::string& appName) const;
  // Under applyLock, exclusively.
  void replace(std::map<std::string, std::string> managed) { mManaged = std::move(managed); }
  // A copy, for the list of endpoints.
  std::map<std::string, std::string> all();

 private:
  std::shared_mutex mApplyLock;
  std::map<std::string, std::string> mManaged;  // appName -> source
};

}  // namespace ssoCustomization
}  // namespace vorn
