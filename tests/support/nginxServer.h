// Debian's nginx on two loopback ports of its own (HTTP and HTTPS with a
// throwaway CA), run from a temporary prefix for one test: a real upload
// receiver (DAV PUT under /logs/), real refusals (/forbidden/ 403,
// /failing/ 500) and an SSO endpoint that records each form (/sso/).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn {
namespace testSupport {

class nginxServer {
 public:
  nginxServer();
  ~nginxServer();
  nginxServer(const nginxServer&) = delete;
  nginxServer& operator=(const nginxServer&) = delete;

  std::string httpUrl(const std::string& path) const;
  std::string httpsUrl(const std::string& path) const;
  // The CA certificate that signed the server's certificate (PEM).
  std::string caFile() const { return mPrefix + "/tls/ca.pem"; }
  // Where a PUT to path is stored, and what it stored ("" when there is none).
  std::string storedPath(const std::string& path) const { return mPrefix + "/www" + path; }
  std::string stored(const std::string& path) const;
  // The names of the files stored below a folder such as "/logs/".
  std::vector<std::string> storedNames(const std::string& folder) const;
  // One line per request answered: "METHOD URI STATUS LENGTH".
  std::vector<std::string> requestLines() const;
  // The forms received under /sso/, one JSON object per line.
  std::string ssoForms() const;

 private:
  std::string mPrefix;
  pid_t mPid = -1;
  int mHttpPort = 0;
  int mHttpsPort = 0;
};

}  // namespace testSupport
}  // namespace vorn
