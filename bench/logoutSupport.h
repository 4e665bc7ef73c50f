// What the logout rows share: plugin-host with endpoints and a client that
// reports removals, curl -Z and a libcurl multi floor as the references, and
// endpoints of which some hang.
#pragma once

#include <curl/curl.h>

#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "benchSupport.h"
#include "endpointFarm.h"
#include "platform/tlsTrust.h"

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
// A row of the plug-in against a reference, seconds in, milliseconds out:
// measure | ours | reference | ratio | goal (the ratio at most maxRatio).
std::string ratioRow(const std::string& measure, const std::vector<double>& ours,
                     const std::string& reference, const std::vector<double>& theirs,
                     double maxRatio);

// plugin-host with these endpoints, logged in, and a client that reports removals.
struct runningHost {
  runningHost(testSupport::tempDataRoot& root, const std::vector<std::string>& urls,
              const nlohmann::json& settings);
  void remove(const std::string& key);
  std::vector<std::string> arguments;
  std::unique_ptr<testSupport::hostProcess> host;
  std::unique_ptr<vorn::ssoctl::hostConnection> client;
};

// Waits (at most a minute) until the host's log of today holds count lines
// with text, or until that log reached the host's daily cap. The plug-in
// writes a removal's lines once its posts are out, so a row waits for them
// before it times the reference on a quiet machine.
void waitForHostLines(const testSupport::tempDataRoot& root, const std::string& text, int count);
// The line the plug-in writes for each delivered logout of key.
std::string postedLine(const std::string& key);

// The caps a floor keeps, as the plug-in's engine does (0: none).
struct floorCaps {
  long inFlight = 0;     // transfers at once
  long perServer = 0;    // of them to one scheme://host:port
  long connections = 0;  // kept open between rounds (libcurl's connection cache)
};

// One turn of a multi handle: its transfers driven, ended called for each
// that ended (removing it is up to ended), and a wait for its sockets (at most
// 100 ms) when none did.
void performOnce(CURLM* multi, const std::function<void(CURL*)>& ended);

// The engine's caps for this many endpoints, its connection cache sized as it
// sizes its own.
floorCaps engineCaps(size_t endpoints);

// The floor: every form from one multi handle kept across rounds (connections,
// easy handles and the CA store reused), with the caps given. The caps are the
// floor's own count of transfers started, as the engine keeps them: libcurl's
// total connection cap would count the idle connections too, and so close one
// kept for an endpoint whenever the cap is reached.
class multiFloor {
 public:
  explicit multiFloor(floorCaps caps = floorCaps());
  // HTTPS through one store of the bundle, read once here (as the plug-in does).
  void trustOnce(const std::string& caBundle);
  ~multiFloor();
  multiFloor(const multiFloor&) = delete;
  multiFloor& operator=(const multiFloor&) = delete;
  // Returns once every post has ended.
  void postAll(const std::vector<std::string>& urls, const std::string& body, long limitSeconds,
               const std::string& caBundle = "");

 private:
  struct serverQueue {
    std::deque<const std::string*> waiting;
    long running = 0;
    bool ready = false;  // in mReady: it has posts waiting and room for one
  };
  serverQueue& queueOf(const std::string& url);
  CURL* takeHandle(const std::string& caBundle);
  void startReady(const std::string& body, long limitSeconds, const std::string& caBundle);
  void finished(CURL* easy);

  floorCaps mCaps;
  CURLM* mMulti;
  curl_slist* mHeaders;
  std::shared_ptr<const ssoCustomization::loadedTrust> mTrust;
  // Kept across rounds, as the engine keeps its queues and the servers of its URLs.
  std::unordered_map<std::string, serverQueue> mServers;   // scheme://host:port -> its posts
  std::unordered_map<std::string, serverQueue*> mQueueOf;  // URL -> its server's queue
  std::deque<serverQueue*> mReady;
  std::unordered_map<CURL*, serverQueue*> mRunning;
  std::vector<CURL*> mIdle;  // easy handles of ended posts, at most inFlight
};

// Endpoints of which the first ones (in appName order) accept and never answer.
struct mixedEndpoints {
  mixedEndpoints(int hungCount, int goodCount);
  std::vector<std::unique_ptr<hungListener>> hung;
  endpointFarm good;
  std::vector<std::string> urls;
};

// Seconds of each run to the last post, ours and the floor's; way: the
// removal's way to the plug-in (removalWay).
struct twoWays {
  std::vector<double> ours, floors;
  double way = 0;
};

// What a removal's way to the plug-in costs before its engine posts, which the
// floor does not pay (the client's call, the host's notification of the
// plug-in, the hand-over to the engine): the median time to the one post of a
// plug-in with one endpoint less the floor's to the same endpoint.
double removalWay(int runs);

// A fan-out row against the floor with the removal's way added: both then do
// the same work from the same moment. The ratio to the bare floor is shown
// beside; a maxRatio of 0 shows the ratio without judging it.
std::string fanoutRow(const std::string& measure, const twoWays& times,
                      const std::string& reference, double maxRatio);

// Each run: one removal through the plug-in and the floor (the plug-in's caps),
// each timed to the last good endpoint's post; the first hungCount endpoints
// (in appName order) accept and never answer, within a limit of limitSeconds.
// One round of each first, untimed, so both are warm.
twoWays timeFanout(int hungCount, int goodCount, int limitSeconds, int runs,
                   farmServers servers = farmServers::portEach);

}  // namespace bench
}  // namespace vorn
