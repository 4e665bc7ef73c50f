// A burst of removals while some endpoints hang: every good endpoint's posts
// against what a user would write for the same work, one thread per good
// endpoint posting the forms in order on a connection it keeps alive.
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

// One good endpoint's forms, one after the other on one kept-alive connection.
void postInOrder(const std::string& url, const std::vector<std::string>& keys) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, kFormHeader);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
  for (const std::string& key : keys) {
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, form(key).c_str());
    if (curl_easy_perform(easy) != CURLE_OK) ++failedRuns;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

// Seconds from start to the last good post of all keys; lost counts the keys
// that did not reach every good endpoint.
double lastPost(endpointFarm& farm, const std::vector<std::string>& keys, int good,
                Clock::time_point start, int& lost) {
  double last = 0;
  for (const std::string& key : keys) {
    double at = farm.waitFor(key, good, start);
    if (at < 0) ++lost;
    last = std::max(last, at);
  }
  return last;
}

}  // namespace

// burstRemovals removals sent at once while the first burstHung endpoints hang
// at the default 30 s limit: the time to the last good post, and what was lost.
void benchRemovalBurst(const logoutSizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  mixedEndpoints endpoints(size.burstHung, size.burstGood);
  endpointFarm& farm = endpoints.good;
  runningHost plugin(root, endpoints.urls, nlohmann::json::object());
  std::vector<double> ours, sends, serial;
  int lost = 0, theirLost = 0;
  for (int run = 0; run < size.runs; ++run) {
    std::vector<std::string> keys, theirs;
    for (int r = 0; r < size.burstRemovals; ++r) {
      keys.push_back(key("B", run * 100000 + r));
      theirs.push_back(key("Y", run * 100000 + r));
    }
    Clock::time_point start = Clock::now();
    for (const std::string& one : keys) plugin.remove(one);
    sends.push_back(secondsSince(start));
    ours.push_back(lastPost(farm, keys, size.burstGood, start, lost));
    // Each endpoint's posts go in order: its last key's line comes after the others'.
    waitForHostLines(root, postedLine(keys.back()), size.burstGood);

    start = Clock::now();
    std::vector<std::thread> threads;
    for (const std::string& url : farm.urls()) threads.emplace_back(postInOrder, url, theirs);
    for (std::thread& thread : threads) thread.join();
    serial.push_back(lastPost(farm, theirs, size.burstGood, start, theirLost));
  }
  char row[640];
  double ratio = median(ours) / median(serial);
  snprintf(row, sizeof row,
           "| burst of %d removals × %d endpoints, %d hung (default limit): last good post, lost | "
           "plug-in %.1f ms (the removals sent in %.1f ms), %d lost | %d threads posting in order, "
           "kept-alive connections %.1f "
           "ms, %d lost | %.2fx | ≤ 2x, 0 lost: %s |",
           size.burstRemovals, size.burstHung + size.burstGood, size.burstHung, median(ours) * 1000,
           median(sends) * 1000, lost, size.burstGood, median(serial) * 1000, theirLost, ratio,
           verdict(ratio <= 2.0 && lost == 0));
  table.push_back(row);
}

}  // namespace bench
}  // namespace vorn
