/*
 * Times key removals through a running plugin-host against the same form posted straight from
 * libcurl. A runningHost puts settings and endpoints on disk, starts the process, logs a client in
 * and then reports removals. timeFanout and removalWay alternate the two sides: remove a key, wait
 * for its posts at the farm and its lines in the host's log, then let a multiFloor post another
 * key to the same URLs. The key tells sides and rounds apart, so the two must not share one. A log
 * that stays short or a CA bundle that fails to load adds to failedRuns and the run goes on.
 */
#include "logoutSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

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
    : mMulti(curl_multi_init()), mHeaders(curl_slist_append(nullptr, kFormHeader)) {
  // A cap of 0 is not passed on, which leaves libcurl's own default in force.
  if (caps.inFlight > 0) curl_multi_setopt(mMulti, CURLMOPT_MAX_TOTAL_CONNECTIONS, caps.inFlight);
  if (caps.perServer > 0) curl_multi_setopt(mMulti, CURLMOPT_MAX_HOST_CONNECTIONS, caps.perServer);
  if (caps.connections > 0) curl_multi_setopt(mMulti, CURLMOPT_MAXCONNECTS, caps.connections);
}

// The multi handle goes first and closes its kept connections; mTrust is released only after this
// body, so the store outlives them.
multiFloor::~multiFloor() {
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

void multiFloor::postAll(const std::vector<std::string>& urls, const std::string& body,
                         long limitSeconds, const std::string& caBundle) {
  std::vector<CURL*> handles;
  for (const std::string& url : urls) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer to this list, which is why it belongs to the object and is
    // freed last. The body below is copied instead.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, mHeaders);
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, limitSeconds);
    // The response is thrown away, but its full size must be returned, since any other number
    // makes libcurl abort the transfer. The plus turns the lambda into the plain function pointer
    // a variadic call needs.
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
    if (mTrust != nullptr) {
      ssoCustomization::useTrust(easy, mTrust.get());
    } else if (!caBundle.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
    }
    curl_multi_add_handle(mMulti, easy);
    handles.push_back(easy);
  }
  // Starting at 1 forces a first perform; with no URLs that sets running to 0 and the loop ends. A
  // post that fails or times out ends like a delivered one, so delivery has to be checked at the
  // farm.
  int running = 1;
  while (running > 0) {
    curl_multi_perform(mMulti, &running);
    if (running > 0) curl_multi_poll(mMulti, nullptr, 0, 100, nullptr);
  }
  // Open connections belong to the multi handle, not to the easy ones, so the next round can reuse
  // them after this cleanup.
  for (CURL* easy : handles) {
    curl_multi_remove_handle(mMulti, easy);
    curl_easy_cleanup(easy);
  }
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
  // With ours at 11 ms, the floor at 9 ms and a way of 1 ms, the judged ratio is 11 / 10 = 1.10x,
  // while the bare one shown beside it is 1.22x.
  double floorWithWay = median(times.floors) + times.way;
  double ratio = median(times.ours) / floorWithWay;
  char row[640];
  snprintf(row, sizeof row,
           "| %s | %.1f ms | %s %.1f ms, with the removal's way to the plug-in (%.2f ms) %.1f ms "
           "| %.2fx (%.2fx the bare floor) | ≤ %.1fx: %s |",
           measure.c_str(), median(times.ours) * 1000, reference.c_str(),
           median(times.floors) * 1000, times.way * 1000, floorWithWay * 1000, ratio,
           median(times.ours) / median(times.floors), maxRatio, verdict(ratio <= maxRatio));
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
  endpointFarm farm(goodCount, servers);
  std::vector<std::string> urls;
  for (int i = 0; i < hungCount; ++i) {
    hung.push_back(std::make_unique<hungListener>());
    urls.push_back(hung.back()->url);
  }
  // The good URLs follow the hung ones, so work done in list order meets the hung endpoints first.
  urls.insert(urls.end(), farm.urls().begin(), farm.urls().end());
  runningHost plugin(root, urls, {{"postTimeoutSeconds", limitSeconds}});
  // The engine's caps, and a connection kept for every endpoint.
  long endpoints = static_cast<long>(urls.size());
  // 300 endpoints keep 300 connections and 40 keep 256; with fewer kept than endpoints, a warm
  // round would have to reconnect.
  multiFloor floor(floorCaps{256, 32, std::max(256L, endpoints)});
  twoWays times;
  // Measured with a host and farm of its own, which are gone again before the rounds below start.
  times.way = removalWay(runs);
  for (int run = -1; run < runs; ++run) {
    std::string mine = key("H", run + 1), least = key("M", run + 1);
    auto start = Clock::now();
    plugin.remove(mine);
    double ours = farm.waitFor(mine, goodCount, start);
    // Only good endpoints yield a posted line; counting the hung ones too would wait out the full
    // minute.
    waitForHostLines(root, postedLine(mine), goodCount);
    start = Clock::now();
    floor.postAll(urls, form(least), limitSeconds);
    double floors = farm.waitFor(least, goodCount, start);
    if (run < 0) continue;  // the warm-up round
    times.ours.push_back(ours);
    times.floors.push_back(floors);
  }
  return times;
}

}  // namespace bench
}  // namespace vorn
