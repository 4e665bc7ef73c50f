/*
 * Reads the service's options file into variables and splits one of them into the arguments that
 * serviceOptions::option searches. A file that cannot be read gives read false, a reason in why
 * and both collections empty. maskedProxy stands apart and works on a single URL.
 */
#include "installedService.h"

#include <sstream>

#include "fileSystem.h"

namespace vorn {
namespace host {

// HTTP_PROXY is not listed because libcurl reads that one in lower case only.
const std::vector<std::string> kProxyVariables = {
    "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

namespace {

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string serviceOptions::option(const std::string& name) const {
  for (size_t i = 0; i < arguments.size(); ++i) {
    // A name that comes last has no value after it and falls through to the empty result.
    if (arguments[i] == name && i + 1 < arguments.size()) return arguments[i + 1];
    if (arguments[i].rfind(name + "=", 0) == 0) return arguments[i].substr(name.size() + 1);
  }
  return "";
}

serviceOptions readServiceOptions(const std::string& path) {
  serviceOptions found;
  std::string text;
  if (outcome read = readFileText(path, text); !read) {
    found.why = read.why();
    return found;
  }
  found.read = true;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // The first '=' divides the line, so a value may hold more of them: A="--listen=X" gives A the
    // value --listen=X.
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = trimmed(line.substr(0, equals)), value = trimmed(line.substr(equals + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    found.variables[name] = value;
  }
  std::istringstream words(found.variables[kOptionsVariable]);
  for (std::string word; words >> word;) found.arguments.push_back(word);
  return found;
}

std::string maskedProxy(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t at = url.find('@', start);
  if (at == std::string::npos) return url;
  size_t colon = url.find(':', start);
  // A colon after the '@' belongs to the port: user@proxy:8080 comes back unchanged, while
  // user:pw@proxy:8080 becomes user:***@proxy:8080.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace host
}  // namespace vorn
