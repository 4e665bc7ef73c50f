/*
 * Runs nginx as a child process in a temporary folder of its own and lets a test look at what
 * arrived there. The constructor returns once the ports file is ready, and the URLs are built from
 * the two numbers in it. Uploads and logs are read from disk at each call, so a result shows the
 * state of that moment. The destructor stops the process before it deletes the folder.
 */
#include "nginxServer.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "childProcess.h"
#include "hostProcess.h"
#include "tempDataRoot.h"

namespace vorn {
namespace testSupport {

nginxServer::nginxServer() {
  char pattern[] = "/tmp/ssoNginx.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder for nginx");
  mPrefix = pattern;
  int exitStatus;
  mPid = spawnUntilReady({SSO_NGINX_SERVE, mPrefix}, mPrefix + "/serve.out", mPrefix + "/serve.err",
                         mPrefix + "/ports", std::chrono::seconds(20), exitStatus);
  // No destructor runs when a constructor throws, so the folder is removed here, after the error
  // text has been read from it.
  if (mPid < 0) {
    std::string why = readFile(mPrefix + "/serve.err");
    runCommand({"rm", "-rf", mPrefix});
    throw std::runtime_error("nginx did not start: " + why);
  }
  // The order matters: the HTTP port comes first in the file, then the HTTPS port.
  std::ifstream(mPrefix + "/ports") >> mHttpPort >> mHttpsPort;
}

nginxServer::~nginxServer() {
  if (mPid > 0) stopProcess(mPid, SIGTERM, std::chrono::seconds(5));
  runCommand({"rm", "-rf", mPrefix});
}

std::string nginxServer::httpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(mHttpPort) + path;
}

std::string nginxServer::httpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(mHttpsPort) + path;
}

std::string nginxServer::stored(const std::string& path) const {
  return readFile(storedPath(path));
}

// The folder starts with a slash, as in "/in". One that cannot be opened gives an empty list, and
// names starting with a dot are left out.
std::vector<std::string> nginxServer::storedNames(const std::string& folder) const {
  std::vector<std::string> names;
  if (DIR* dir = opendir((mPrefix + "/www" + folder).c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  // readdir gives no fixed order; sorting lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> nginxServer::requestLines() const {
  std::vector<std::string> lines;
  std::istringstream log(readFile(mPrefix + "/logs/access.log"));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::string nginxServer::ssoForms() const { return readFile(mPrefix + "/logs/sso.log"); }

}  // namespace testSupport
}  // namespace vorn
