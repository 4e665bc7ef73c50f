#include "hostSettings.h"

#include <nlohmann/json.hpp>

#include <set>

#include "fileSystem.h"
#include "jsonMember.h"
#include "logText.h"
#include "rpc/applicationRights.h"

namespace vorn {
namespace host {

outcome readHostSettings(const std::string& path, std::vector<applicationCredentials>& out) {
  std::string text;
  // Not through a link, not blocking on a FIFO, at most 16 MiB.
  if (outcome read = readFileText(path, text); !read) {
    return outcome::failure("cannot read " + path + ": " + read.why());
  }
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object() || !document.contains("applications") ||
      !document["applications"].is_array()) {
    return outcome::failure(path + ": expected {\"applications\": [...]}");
  }
  out.clear();
  std::set<std::string> names;
  for (const auto& entry : document["applications"]) {
    if (!entry.is_object()) continue;
    applicationCredentials app;
    for (auto [key, field] : {std::pair<const char*, std::string*>{"appName", &app.appName},
                              {"appID", &app.appID},
                              {"token", &app.token}}) {
      findTextMember(entry, key, *field);
    }
    if (app.appName.empty() || app.appID.empty() || app.token.empty()) {
      return outcome::failure(path +
                              ": every application needs a non-empty appName, appID and token");
    }
    if (entry.contains("rights")) {
      const nlohmann::json& rights = entry["rights"];
      if (!rights.is_array()) {
        return outcome::failure(path + ": the rights of " + app.appName +
                                " must be a list of texts");
      }
      app.rightsListed = true;
      for (const auto& right : rights) {
        if (!right.is_string() || !isKnownRight(right.get<std::string>())) {
          std::string known;
          for (const std::string& name : allRights()) known += " " + name;
          return outcome::failure(path + ": " + app.appName + " has the unknown right " +
                                  right.dump() + " (known:" + known + ")");
        }
        app.rights.insert(right.get<std::string>());
      }
    }
    // A login matches one entry, and a reload finds a session's application
    // by its name: two entries of one name would let the later one's rights
    // reach the sessions of the earlier one.
    if (!names.insert(app.appName).second) {
      return outcome::failure(path + ": the appName " + outsideText(app.appName) +
                              " is given to more than one application; each needs a name of its "
                              "own");
    }
    out.push_back(app);
  }
  return outcome::success();
}

}  // namespace host
}  // namespace vorn
