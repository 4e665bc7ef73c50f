// What the logout rows share: plugin-host with endpoints and a client that
// reports removals, curl -Z and a libcurl multi floor as the references, and
// endpoints of which some hang.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "benchSupport.h"
#include "endpointFarm.h"

namespace vorn {
namespace bench {

constexpr const char* kFormHeader = "Content-Type:application/x-www-form-urlencoded";

// The form a removal of key posts.
std::string form(const std::string& key);
// A removal's body as the devices service takes it.
std::string removalBody(const std::string& key);
// settings.json with the plug-in's login and more members.
void writeSettings(const testSupport::tempDataRoot& root, const nlohmann::json& more);
// curl -Z --parallel-max 32 posting the form of key to every URL.
std::vector<std::string> curlParallel(const std::vector<std::string>& urls, const std::string& key,
                                      int limitSeconds, const std::string& caBundle = "");
// A key unique to the row and the run.
std::string key(const char* row, int run);
// A row of the plug-in against curl -Z and the floor, seconds in, milliseconds out.
std::string threeWayRow(const std::string& measure, const std::vector<double>& ours,
                        const std::vector<double>& curlZ, const std::vector<double>& floors,
                        const char* target, bool met);

// plugin-host with these endpoints, logged in, and a client that reports removals.
struct runningHost {
  runningHost(testSupport::tempDataRoot& root, const std::vector<std::string>& urls,
              const nlohmann::json& settings);
  void remove(const std::string& key);
  std::vector<std::string> arguments;
  std::unique_ptr<testSupport::hostProcess> host;
  std::unique_ptr<vorn::ssoctl::hostConnection> client;
};

// The floor: every form at once from one multi handle kept across rounds
// (connections and the CA store reused), no cap.
class multiFloor {
 public:
  multiFloor();
  ~multiFloor();
  // Returns once every post has ended.
  void postAll(const std::vector<std::string>& urls, const std::string& body, long limitSeconds,
               const std::string& caBundle = "");

 private:
  CURLM* mMulti;
  curl_slist* mHeaders;
};

// Endpoints of which the first ones (in appName order) accept and never answer.
struct mixedEndpoints {
  mixedEndpoints(int hungCount, int goodCount);
  std::vector<std::unique_ptr<hungListener>> hung;
  endpointFarm good;
  std::vector<std::string> urls;
};

// Seconds of each run by the three ways.
struct threeWays {
  std::vector<double> ours, curlZ, floors;
};

// Each run: one removal through the plug-in, curl -Z and the floor, each
// timed to the last good endpoint's post; the first hungCount endpoints (in
// appName order) accept and never answer, within a limit of limitSeconds.
threeWays timeFanout(int hungCount, int goodCount, int limitSeconds, int runs);

}  // namespace bench
}  // namespace vorn
