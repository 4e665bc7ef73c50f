#include "hostSettings.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vorn {
namespace host {

bool readHostSettings(const std::string& path, std::vector<applicationCredentials>& out,
                      std::string& reason) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    reason = "cannot open " + path;
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
  if (!document.is_object() || !document.contains("applications") ||
      !document["applications"].is_array()) {
    reason = path + ": expected {\"applications\": [...]}";
    return false;
  }
  out.clear();
  for (const auto& entry : document["applications"]) {
    if (!entry.is_object()) continue;
    applicationCredentials app;
    for (auto [key, field] : {std::pair<const char*, std::string*>{"appName", &app.appName},
                              {"appID", &app.appID},
                              {"token", &app.token}}) {
      auto found = entry.find(key);
      if (found != entry.end() && found->is_string()) *field = found->get<std::string>();
    }
    if (app.appName.empty() || app.appID.empty() || app.token.empty()) {
      reason = path + ": every application needs a non-empty appName, appID and token";
      return false;
    }
    out.push_back(app);
  }
  return true;
}

}  // namespace host
}  // namespace vorn
