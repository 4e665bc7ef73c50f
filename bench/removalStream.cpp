/*
 * Keeps removals flowing for a set time and counts the forms that reach the farm, either through a
 * running host or posted directly with libcurl. Both ways take the farm's form count at the start
 * as their base, so earlier forms don't count. Arrivals and elapsed time are read once the
 * deadline has passed, and only then is the rest drained: late forms reduce the loss but never
 * raise the rate.
 */
#include "removalStream.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace vorn {
namespace bench {

namespace {

constexpr auto kDrain = std::chrono::seconds(30);

// What the farm received since before, and what of owed forms never came.
void drain(endpointFarm& farm, long before, long owed, streamTurn& turn) {
  long received = farm.waitForForms(before + owed, Clock::now() + kDrain) - before;
  turn.lost = std::max(0L, owed - received);
}

}  // namespace

streamTurn streamRemovals(runningHost& plugin, endpointFarm& farm, int goodEndpoints,
                          const std::string& prefix, double seconds, long window) {
  streamTurn turn;
  long before = farm.forms();
  auto start = Clock::now();
  auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < deadline) {
    // The next removal goes once the one window back reached every endpoint.
    long needed = before + (turn.removals - window + 1) * goodEndpoints;
    // With a window of 4 and 10 good endpoints, the first four removals go at once; the fifth
    // needs 10 forms beyond the base. The count is a total over the farm, not per endpoint.
    if (farm.forms() >= needed) {
      plugin.remove(key(prefix.c_str(), static_cast<int>(turn.removals)));
      ++turn.removals;
    } else {
      farm.waitForForms(needed, deadline);
    }
  }
  turn.arrived = farm.forms() - before;
  turn.seconds = secondsSince(start);
  drain(farm, before, turn.removals * goodEndpoints, turn);
  return turn;
}

streamTurn streamFloor(endpointFarm& farm, const std::string& prefix, double seconds, long window) {
  const std::vector<std::string>& urls = farm.urls();
  size_t count = urls.size();
  CURLM* multi = curl_multi_init();
  // Room in the cache for a connection per endpoint, so that posts after the first can reuse
  // theirs.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, std::max(256L, static_cast<long>(count)));
  curl_slist* headers = curl_slist_append(nullptr, kFormHeader);
  std::vector<CURL*> handles;
  std::vector<long> next(count, 0), done(count, 0);
  std::vector<bool> busy(count, false);
  for (size_t i = 0; i < count; ++i) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, urls[i].c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(i));
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
    handles.push_back(easy);
  }
  streamTurn turn;
  long before = farm.forms();
  bool timing = true;
  auto start = Clock::now();
  auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  long posted = 0;
  while (true) {
    if (timing && Clock::now() >= deadline) {
      turn.arrived = farm.forms() - before;
      turn.seconds = secondsSince(start);
      timing = false;
    }
    long slowest = *std::min_element(done.begin(), done.end());
    bool anyBusy = false;
    for (size_t i = 0; i < count; ++i) {
      // One post in flight per endpoint keeps its keys in order. With a window of 4 and the
      // slowest endpoint at 10 done, the others may start keys up to number 13.
      if (timing && !busy[i] && next[i] < slowest + window) {
        std::string body = form(key(prefix.c_str(), static_cast<int>(next[i])));
        curl_easy_setopt(handles[i], CURLOPT_COPYPOSTFIELDS, body.c_str());
        curl_multi_add_handle(multi, handles[i]);
        busy[i] = true;
        ++next[i];
        ++posted;
      }
      anyBusy = anyBusy || busy[i];
    }
    // After the deadline nothing new starts, but the loop runs on until the posts in flight end.
    if (!timing && !anyBusy) break;
    performOnce(multi, [&](CURL* easy) {
      void* index = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &index);
      size_t i = reinterpret_cast<size_t>(index);
      // A handle must leave the multi before it can be added again for its next form.
      curl_multi_remove_handle(multi, easy);
      busy[i] = false;
      ++done[i];
    });
  }
  turn.removals = *std::min_element(done.begin(), done.end());
  // Owed is what was posted, not removals times endpoints, since faster endpoints may be ahead of
  // the slowest.
  drain(farm, before, posted, turn);
  for (CURL* easy : handles) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return turn;
}

}  // namespace bench
}  // namespace vorn
