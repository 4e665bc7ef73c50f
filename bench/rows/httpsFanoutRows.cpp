#include <chrono>
#include <cstdio>
#include <thread>

#include "logoutSupport.h"
#include "nginxServer.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

// How many lines of the host's log of today hold text.
int hostLines(const tempDataRoot& root, const std::string& text) {
  std::string log = hostLogOfAllDays(root);
  int found = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
  return found;
}

}  // namespace

// HTTPS endpoints behind nginx, trusted through a bundle the size of the
// system's (Debian's roots and the test CA), against a libcurl multi floor in
// one process that reads the bundle once: the first removal after the host
// starts (against a floor started afresh), and later ones (both warm). Both
// read the bundle before their timing starts.
void benchHttpsFanout(const logoutSizes& size, std::vector<std::string>& table) {
  int count = size.httpsEndpoints;
  tempDataRoot bundleRoot;
  nginxServer nginx;
  std::string bundle = bundleRoot.path() + "/bundle.pem";
  writeFile(bundle, readFile("/etc/ssl/certs/ca-certificates.crt") + readFile(nginx.caFile()));
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) urls.push_back(nginx.httpsUrl("/sso/app" + std::to_string(i)));
  auto formsOf = [&nginx](const std::string& which) {
    std::string forms = nginx.ssoForms();
    int found = 0;
    for (size_t at = forms.find(which); at != std::string::npos; at = forms.find(which, at + 1))
      ++found;
    return found;
  };
  auto waitForms = [&](const std::string& which, Clock::time_point start) {
    while (formsOf("=" + which + "&") < count && secondsSince(start) < 60) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return secondsSince(start);
  };
  floorCaps caps = engineCaps(urls.size());
  std::vector<double> coldOurs, coldFloor;
  twoWays warm;
  warm.way = removalWay(size.runs);
  int loads = 0;
  for (int run = 0; run < size.runs; ++run) {
    tempDataRoot root;
    runningHost plugin(root, urls, {{"caBundle", bundle}});
    std::string firstKey = key("S", run), later = key("W", run);
    // The plug-in reads the bundle at start: done before the removal is timed,
    // as the floor's read is below.
    waitForHostLines(root, "CA bundle " + bundle + " loaded", 1);
    auto start = Clock::now();
    plugin.remove(firstKey);
    coldOurs.push_back(waitForms(firstKey, start));
    waitForHostLines(root, postedLine(firstKey), count);
    start = Clock::now();
    plugin.remove(later);
    warm.ours.push_back(waitForms(later, start));
    waitForHostLines(root, postedLine(later), count);
    loads += hostLines(root, "CA bundle " + bundle + " loaded");
    // The floor: started afresh with its one read of the bundle done before
    // the timing (as the plug-in's), then warm.
    std::string cold = key("U", run), warmKey = key("V", run);
    multiFloor floor(caps);
    floor.trustOnce(bundle);
    start = Clock::now();
    floor.postAll(urls, form(cold), 30);
    coldFloor.push_back(waitForms(cold, start));
    start = Clock::now();
    floor.postAll(urls, form(warmKey), 30);
    warm.floors.push_back(waitForms(warmKey, start));
  }
  std::string what = std::to_string(count) + " HTTPS endpoints at nginx, a system-sized CA bundle";
  table.push_back(
      ratioRow(what + ", first removal after start (bundle read " + std::to_string(loads) +
                   " times in " + std::to_string(size.runs) + " starts)",
               coldOurs, "cold libcurl multi floor, the CA loaded before", coldFloor, 1.5));
  if (loads != size.runs) {
    fprintf(stderr, "ssoBench: the bundle was read %d times in %d starts\n", loads, size.runs);
    ++missedRows;
  }
  table.push_back(
      fanoutRow(what + ", warm", warm, "warm libcurl multi floor, the CA loaded once", 1.2));
}

}  // namespace bench
}  // namespace vorn
