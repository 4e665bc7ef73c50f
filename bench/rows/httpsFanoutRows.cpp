#include <chrono>
#include <cstdio>
#include <thread>

#include "logoutSupport.h"
#include "nginxServer.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

// HTTPS endpoints behind nginx, trusted through a bundle the size of the
// system's (Debian's roots and the test CA).
void benchHttpsFanout(const logoutSizes& size, std::vector<std::string>& table) {
  int count = size.httpsEndpoints;
  tempDataRoot root;
  nginxServer nginx;
  std::string bundle = root.path() + "/bundle.pem";
  writeFile(bundle, readFile("/etc/ssl/certs/ca-certificates.crt") + readFile(nginx.caFile()));
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) urls.push_back(nginx.httpsUrl("/sso/app" + std::to_string(i)));
  runningHost plugin(root, urls, {{"caBundle", bundle}});
  multiFloor floor;
  auto formsOf = [&nginx](const std::string& which) {
    std::string forms = nginx.ssoForms();
    int found = 0;
    for (size_t at = forms.find(which); at != std::string::npos; at = forms.find(which, at + 1))
      ++found;
    return found;
  };
  std::vector<double> ours, curlZ, floors;
  for (int run = 0; run < size.runs; ++run) {
    std::string mine = key("S", run), theirs = key("T", run), least = key("U", run);
    auto start = Clock::now();
    plugin.remove(mine);
    while (formsOf("=" + mine + "&") < count && secondsSince(start) < 60) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ours.push_back(secondsSince(start));
    curlZ.push_back(runChild(curlParallel(urls, theirs, 30, bundle)).seconds);
    start = Clock::now();
    floor.postAll(urls, form(least), 30, bundle);
    floors.push_back(secondsSince(start));
  }
  // nginx writes its log line once the answer is out: the last ones may trail a moment.
  for (const char* which : {"=S", "=T", "=U"}) {
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (formsOf(which) < count * size.runs && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (formsOf(which) != count * size.runs) {
      fprintf(stderr, "ssoBench: nginx has %d forms of %s, not %d\n", formsOf(which), which,
              count * size.runs);
      ++failedRuns;
    }
  }
  table.push_back(threeWayRow("logout fan-out, " + std::to_string(count) +
                                  " HTTPS endpoints at nginx, a system-sized CA bundle",
                              ours, curlZ, floors, "≤ 1.2x curl -Z",
                              median(ours) <= 1.2 * median(curlZ)));
}

}  // namespace bench
}  // namespace vorn
