#include "logoutSupport.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "farmProcesses.h"
#include "messageTypes.h"

namespace vorn {
namespace bench {

using namespace testSupport;

// The key goes in unescaped, so it must hold no character that a form or, in removalBody, a JSON
// string would need escaped.
std::string form(const std::string& key) { return "keyNumber=" + key + "&actionType=logout"; }

std::string removalBody(const std::string& key) {
  return "{\"devID\":\"1\",\"devNumber\":\"" + key +
         "\",\"devLable\":\"L\",\"providerName\":\"P\"}";
}

void writeSettings(const tempDataRoot& root, const nlohmann::json& more) {
  nlohmann::json settings{{"loginAppID", kPluginAppID}, {"loginToken", kPluginToken}};
  // update overwrites, so a member of more replaces a login member of the same name.
  settings.update(more);
  writeFile(root.configDir() + "settings.json", settings.dump());
}

runningHost::runningHost(tempDataRoot& root, const std::vector<std::string>& urls,
                         const nlohmann::json& settings)
    : arguments(prepareHost(root)) {
  // Both files are written before the process starts, so its first read already finds these
  // endpoints.
  writeSettings(root, settings);
  writeConfiguration(root, urls);
  host = std::make_unique<hostProcess>(root.path(), arguments);
  client = std::make_unique<vorn::ssoctl::hostConnection>("127.0.0.1", host->port(), 30000);
  client->login(kAdmin);
  // Returning only after this wait keeps the plug-in's start-up out of whatever the caller times
  // next.
  waitForPluginLogin(*host);
}

// The answer is dropped; callers judge a removal by the posts that reach the endpoints and by the
// host's log.
void runningHost::remove(const std::string& key) {
  vorn::ssoctl::msgResponse answer;
  client->devices().deviceEvent(answer, client->ticket(),
                                request(kMsgNotifyerDevOut, removalBody(key)));
}

void waitForHostLines(const tempDataRoot& root, const std::string& text, int count) {
  auto start = Clock::now();
  while (secondsSince(start) < 60) {
    std::string log = hostLogOfAllDays(root);
    // Each look counts from zero over the whole log and stops at count, so lines seen earlier are
    // not added twice.
    int found = 0;
    for (size_t at = log.find(text); at != std::string::npos && found < count;
         at = log.find(text, at + text.size())) {
      ++found;
    }
    // A day's log that reached the host's cap takes no more lines (it counts them).
    if (found >= count || log.find("today's log has reached") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After a minute the shortfall is reported and counted, but the caller carries on with its row.
  fprintf(stderr, "ssoBench: the host's log lacks %d lines with %s\n", count, text.c_str());
  ++failedRuns;
}

// The closing bracket ends the key, so a wait for H1 does not also count the lines of H10.
std::string postedLine(const std::string& key) { return "logout posted, dev[" + key + "]"; }

std::vector<std::string> curlParallel(const std::vector<std::string>& urls, const std::string& key,
                                      int limitSeconds, const std::string& caBundle) {
  std::vector<std::string> argv{"curl",
                                "-s",
                                "-Z",
                                "--parallel-immediate",
                                "--parallel-max",
                                "32",
                                "-m",
                                std::to_string(limitSeconds),
                                "-H",
                                kFormHeader,
                                "-d",
                                form(key)};
  if (!caBundle.empty()) {
    argv.push_back("--cacert");
    argv.push_back(caBundle);
  }
  // curl pairs each -o with one URL, so it is repeated; a URL without its own would write its
  // response to standard output.
  for (const std::string& url : urls) {
    argv.push_back(url);
    argv.push_back("-o");
    argv.push_back("/dev/null");
  }
  return argv;
}

multiFloor::multiFloor(floorCaps caps)
    : mCaps(caps), mMulti(curl_multi_init()), mHeaders(curl_slist_append(nullptr, kFormHeader)) {
  if (caps.connections > 0) curl_multi_setopt(mMulti, CURLMOPT_MAXCONNECTS, caps.connections);
}

multiFloor::~multiFloor() {
  for (auto& running : mRunning) {
    curl_multi_remove_handle(mMulti, running.first);
    curl_easy_cleanup(running.first);
  }
  for (CURL* easy : mIdle) curl_easy_cleanup(easy);
  curl_multi_cleanup(mMulti);
  curl_slist_free_all(mHeaders);
}

// Call it before postAll. If loading fails, mTrust stays null and postAll falls back to its
// caBundle argument.
void multiFloor::trustOnce(const std::string& caBundle) {
  std::string reason;
  mTrust = ssoCustomization::loadTrust(caBundle, reason);
  if (mTrust == nullptr) {
    fprintf(stderr, "ssoBench: the floor cannot use %s: %s\n", caBundle.c_str(), reason.c_str());
    ++failedRuns;
  }
}

multiFloor::serverQueue& multiFloor::queueOf(const std::string& url) {
  serverQueue*& queue = mQueueOf[url];
  if (queue != nullptr) return *queue;
  // scheme://host:port: what precedes the path (the bench's URLs name their ports).
  size_t hostStart = url.find("://");
  hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
  std::string server = url.substr(0, url.find('/', hostStart));
  queue = &mServers[server];
  return *queue;
}

CURL* multiFloor::takeHandle(const std::string& caBundle) {
  if (!mIdle.empty()) {
    CURL* easy = mIdle.back();
    mIdle.pop_back();
    return easy;
  }
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, mHeaders);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
  if (mTrust != nullptr) {
    ssoCustomization::useTrust(easy, mTrust.get());
  } else if (!caBundle.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
  }
  return easy;
}

void multiFloor::startReady(const std::string& body, long limitSeconds,
                            const std::string& caBundle) {
  while (!mReady.empty() && (mCaps.inFlight == 0 || long(mRunning.size()) < mCaps.inFlight)) {
    serverQueue* queue = mReady.front();
    mReady.pop_front();
    CURL* easy = takeHandle(caBundle);
    curl_easy_setopt(easy, CURLOPT_URL, queue->waiting.front()->c_str());
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, limitSeconds);
    queue->waiting.pop_front();
    ++queue->running;
    curl_multi_add_handle(mMulti, easy);
    mRunning[easy] = queue;
    queue->ready =
        !queue->waiting.empty() && (mCaps.perServer == 0 || queue->running < mCaps.perServer);
    if (queue->ready) mReady.push_back(queue);
  }
}

void multiFloor::finished(CURL* easy) {
  curl_multi_remove_handle(mMulti, easy);
  auto found = mRunning.find(easy);
  serverQueue* queue = found->second;
  mRunning.erase(found);
  --queue->running;
  if (!queue->ready && !queue->waiting.empty()) {
    queue->ready = true;
    mReady.push_back(queue);
  }
  if (mCaps.inFlight == 0 || long(mIdle.size()) < mCaps.inFlight) {
    mIdle.push_back(easy);
  } else {
    curl_easy_cleanup(easy);
  }
}

void multiFloor::postAll(const std::vector<std::string>& urls, const std::string& body,
                         long limitSeconds, const std::string& caBundle) {
  for (const std::string& url : urls) {
    serverQueue& queue = queueOf(url);
    queue.waiting.push_back(&url);
    if (!queue.ready && (mCaps.perServer == 0 || queue.running < mCaps.perServer)) {
      queue.ready = true;
      mReady.push_back(&queue);
    }
  }
  while (true) {
    startReady(body, limitSeconds, caBundle);
    if (mRunning.empty()) break;
    performOnce(mMulti, [this](CURL* easy) { finished(easy); });
  }
}

void performOnce(CURLM* multi, const std::function<void(CURL*)>& ended) {
  int running = 0;
  curl_multi_perform(multi, &running);
  bool any = false;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    ended(message->easy_handle);
    any = true;
  }
  // Freed slots start at once; otherwise wait for the sockets.
  if (!any) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
}

floorCaps engineCaps(size_t endpoints) {
  // The engine's cache: a connection for each endpoint, at least one for each
  // post in flight, within three quarters of the descriptors it may open.
  long wanted = std::max(256L, static_cast<long>(endpoints));
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    long bound = static_cast<long>(limit.rlim_cur - limit.rlim_cur / 4);
    wanted = std::min(wanted, std::max(bound, 256L));
  }
  return floorCaps{256, 32, wanted};
}

std::string key(const char* row, int run) { return std::string(row) + std::to_string(run); }

std::string ratioRow(const std::string& measure, const std::vector<double>& ours,
                     const std::string& reference, const std::vector<double>& theirs,
                     double maxRatio) {
  char row[512];
  // The verdict uses the unrounded ratio: 1.504 prints as 1.50x and still misses a goal of 1.5.
  double ratio = median(ours) / median(theirs);
  snprintf(row, sizeof row, "| %s | %.1f ms | %s %.1f ms | %.2fx | ≤ %.1fx: %s |", measure.c_str(),
           median(ours) * 1000, reference.c_str(), median(theirs) * 1000, ratio, maxRatio,
           verdict(ratio <= maxRatio));
  return row;
}

std::string fanoutRow(const std::string& measure, const twoWays& times,
                      const std::string& reference, double maxRatio) {
  double floorWithWay = median(times.floors) + times.way;
  double ratio = median(times.ours) / floorWithWay;
  char goal[96];
  if (maxRatio > 0) {
    snprintf(goal, sizeof goal, "≤ %.1fx: %s", maxRatio, verdict(ratio <= maxRatio));
  } else {
    snprintf(goal, sizeof goal, "shown, not judged");
  }
  char row[768];
  snprintf(row, sizeof row,
           "| %s | %.1f ms | %s %.1f ms, with the removal's way to the plug-in (%.2f ms) %.1f ms "
           "| %.2fx (%.2fx the bare floor) | %s |",
           measure.c_str(), median(times.ours) * 1000, reference.c_str(),
           median(times.floors) * 1000, times.way * 1000, floorWithWay * 1000, ratio,
           median(times.ours) / median(times.floors), goal);
  return row;
}

double removalWay(int runs) {
  tempDataRoot root;
  endpointFarm farm(1);
  runningHost plugin(root, farm.urls(), nlohmann::json::object());
  multiFloor floor;
  std::vector<double> ours, floors;
  // At least five rounds count, however small runs is: 3 gives rounds -1 to 4, of which the first
  // is dropped.
  for (int run = -1; run < std::max(runs, 5); ++run) {
    std::string mine = key("WAY", run + 1), least = key("WAF", run + 1);
    auto start = Clock::now();
    plugin.remove(mine);
    double one = farm.waitFor(mine, 1, start);
    waitForHostLines(root, postedLine(mine), 1);
    start = Clock::now();
    floor.postAll(farm.urls(), form(least), 30);
    double theirs = farm.waitFor(least, 1, start);
    if (run < 0) continue;  // the warm-up round
    ours.push_back(one);
    floors.push_back(theirs);
  }
  // Noise can put the floor's median above ours; 0.8 ms against 0.9 ms gives 0, not a negative way
  // that would shrink the floor in fanoutRow.
  return std::max(0.0, median(ours) - median(floors));
}

mixedEndpoints::mixedEndpoints(int hungCount, int goodCount) : good(goodCount) {
  for (int i = 0; i < hungCount; ++i) {
    // Held by pointer, so growing the vector moves no listener.
    hung.push_back(std::make_unique<hungListener>());
    urls.push_back(hung.back()->url);
  }
  urls.insert(urls.end(), good.urls().begin(), good.urls().end());
}

twoWays timeFanout(int hungCount, int goodCount, int limitSeconds, int runs, farmServers servers) {
  tempDataRoot root;
  std::vector<std::unique_ptr<hungListener>> hung;
  // The endpoints in processes of their own: the floor and the host keep a
  // connection at each, and the bench's descriptors would not hold them all.
  farmProcesses farm(goodCount, servers);
  std::vector<std::string> urls;
  for (int i = 0; i < hungCount; ++i) {
    hung.push_back(std::make_unique<hungListener>());
    urls.push_back(hung.back()->url);
  }
  urls.insert(urls.end(), farm.urls().begin(), farm.urls().end());
  runningHost plugin(root, urls, {{"postTimeoutSeconds", limitSeconds}});
  // The engine's caps, and a connection kept for every endpoint.
  multiFloor floor(engineCaps(urls.size()));
  twoWays times;
  times.way = removalWay(runs);
  for (int run = -1; run < runs; ++run) {
    std::string mine = key("H", run + 1), least = key("M", run + 1);
    auto start = Clock::now();
    plugin.remove(mine);
    double ours = farm.waitFor(mine, start);
    waitForHostLines(root, postedLine(mine), goodCount);
    start = Clock::now();
    floor.postAll(urls, form(least), limitSeconds);
    double floors = farm.waitFor(least, start);
    if (run < 0) continue;  // the warm-up round
    times.ours.push_back(ours);
    times.floors.push_back(floors);
  }
  return times;
}

}  // namespace bench
}  // namespace vorn
