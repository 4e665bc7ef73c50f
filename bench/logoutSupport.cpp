#include "logoutSupport.h"

#include <cstdio>

#include "messageTypes.h"

namespace vorn {
namespace bench {

using namespace testSupport;

std::string form(const std::string& key) { return "keyNumber=" + key + "&actionType=logout"; }

std::string removalBody(const std::string& key) {
  return "{\"devID\":\"1\",\"devNumber\":\"" + key +
         "\",\"devLable\":\"L\",\"providerName\":\"P\"}";
}

void writeSettings(const tempDataRoot& root, const nlohmann::json& more) {
  nlohmann::json settings{{"loginAppID", kPluginAppID}, {"loginToken", kPluginToken}};
  settings.update(more);
  writeFile(root.configDir() + "settings.json", settings.dump());
}

runningHost::runningHost(tempDataRoot& root, const std::vector<std::string>& urls,
                         const nlohmann::json& settings)
    : arguments(prepareHost(root)) {
  writeSettings(root, settings);
  writeConfiguration(root, urls);
  host = std::make_unique<hostProcess>(root.path(), arguments);
  client = std::make_unique<vorn::ssoctl::hostConnection>("127.0.0.1", host->port(), 30000);
  client->login(kAdmin);
  waitForPluginLogin(*host);
}

void runningHost::remove(const std::string& key) {
  vorn::ssoctl::msgResponse answer;
  client->devices().deviceEvent(answer, client->ticket(),
                                request(kMsgNotifyerDevOut, removalBody(key)));
}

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
  for (const std::string& url : urls) {
    argv.push_back(url);
    argv.push_back("-o");
    argv.push_back("/dev/null");
  }
  return argv;
}

multiFloor::multiFloor()
    : mMulti(curl_multi_init()), mHeaders(curl_slist_append(nullptr, kFormHeader)) {}

multiFloor::~multiFloor() {
  curl_multi_cleanup(mMulti);
  curl_slist_free_all(mHeaders);
}

void multiFloor::postAll(const std::vector<std::string>& urls, const std::string& body,
                         long limitSeconds, const std::string& caBundle) {
  std::vector<CURL*> handles;
  for (const std::string& url : urls) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, mHeaders);
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, limitSeconds);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
    if (!caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
    curl_multi_add_handle(mMulti, easy);
    handles.push_back(easy);
  }
  int running = 1;
  while (running > 0) {
    curl_multi_perform(mMulti, &running);
    if (running > 0) curl_multi_poll(mMulti, nullptr, 0, 100, nullptr);
  }
  for (CURL* easy : handles) {
    curl_multi_remove_handle(mMulti, easy);
    curl_easy_cleanup(easy);
  }
}

std::string key(const char* row, int run) { return std::string(row) + std::to_string(run); }

// A row of the plug-in against curl -Z and the floor, seconds in, milliseconds out.
std::string threeWayRow(const std::string& measure, const std::vector<double>& ours,
                        const std::vector<double>& curlZ, const std::vector<double>& floors,
                        const char* target, bool met) {
  char row[512];
  snprintf(row, sizeof row,
           "| %s | plug-in %.1f ms | curl -Z --parallel-max 32 %.1f ms, libcurl multi floor %.1f "
           "ms | %.2fx curl -Z, %.2fx the floor | %s: %s |",
           measure.c_str(), median(ours) * 1000, median(curlZ) * 1000, median(floors) * 1000,
           median(ours) / median(curlZ), median(ours) / median(floors), target, verdict(met));
  return row;
}

mixedEndpoints::mixedEndpoints(int hungCount, int goodCount) : good(goodCount) {
  for (int i = 0; i < hungCount; ++i) {
    hung.push_back(std::make_unique<hungListener>());
    urls.push_back(hung.back()->url);
  }
  urls.insert(urls.end(), good.urls().begin(), good.urls().end());
}

threeWays timeFanout(int hungCount, int goodCount, int limitSeconds, int runs) {
  tempDataRoot root;
  mixedEndpoints endpoints(hungCount, goodCount);
  endpointFarm& farm = endpoints.good;
  runningHost plugin(root, endpoints.urls, {{"postTimeoutSeconds", limitSeconds}});
  multiFloor floor;
  threeWays times;
  for (int run = 0; run < runs; ++run) {
    std::string mine = key("H", run), theirs = key("C", run), least = key("M", run);
    auto start = Clock::now();
    plugin.remove(mine);
    times.ours.push_back(farm.waitFor(mine, goodCount, start));
    start = Clock::now();
    // curl -Z ends with 28 when its hung transfers reach the limit.
    runChild(curlParallel(endpoints.urls, theirs, limitSeconds), true, hungCount > 0 ? 28 : 0);
    times.curlZ.push_back(farm.waitFor(theirs, goodCount, start));
    start = Clock::now();
    floor.postAll(endpoints.urls, form(least), limitSeconds);
    times.floors.push_back(farm.waitFor(least, goodCount, start));
  }
  return times;
}

}  // namespace bench
}  // namespace vorn
